/*
 * Sorts the arguments and the display settings into window or command line, and words the messages
 * for a module or platform plugin that does not start. Both argument tests strip dashes through
 * withoutDashes, so one dash or two read alike, and they expect the list without the program's
 * name. The messages put outside text through printable first, so a stray newline or escape
 * sequence cannot disturb the terminal. Nothing is kept between calls.
 */
#include "app/launch.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace orvel::launch {

namespace {

// The argument after one of these is its value, which onlyQtWindowOptions steps over unread.
constexpr std::array<std::string_view, 12> kQtOptionsWithValue{
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "name",          "title"};
constexpr std::array<std::string_view, 4> kQtFlags{"reverse", "nograb", "dograb", "sync"};

// A word with no dash gives an empty name, which is in neither table, so it counts as no Qt
// option.
std::string_view withoutDashes(std::string_view argument) {
    if (argument.starts_with("--"))
        return argument.substr(2);
    if (argument.starts_with('-'))
        return argument.substr(1);
    return {};
}

template <typename List> bool contains(const List& list, std::string_view name) {
    for (const std::string_view entry : list) {
        if (entry == name)
            return true;
    }
    return false;
}

} // namespace

bool onlyQtWindowOptions(const std::vector<std::string_view>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = withoutDashes(arguments[i]);
        if (contains(kQtFlags, name) || name.starts_with("qmljsdebugger="))
            continue;
        // For "-platform xcb" the index moves past "xcb". A last "-platform" with no value fails
        // this test and makes the result false.
        if (contains(kQtOptionsWithValue, name) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

bool hasDisplay(const std::vector<std::string_view>& arguments, std::string_view display,
                std::string_view waylandDisplay, std::string_view qpaPlatform) {
#if defined(__unix__) && !defined(__APPLE__)
    // One non-empty value is enough; a variable set to nothing counts as unset.
    if (!display.empty() || !waylandDisplay.empty() || !qpaPlatform.empty())
        return true;
    // Qt's own options name a platform, or the X display to open, as the environment would.
    for (const std::string_view argument : arguments) {
        const std::string_view name = withoutDashes(argument);
        if (name == "platform" || name == "display")
            return true;
    }
    return false;
#else
    (void)arguments;
    (void)display;
    (void)waylandDisplay;
    (void)qpaPlatform;
    return true;
#endif
}

std::string printable(std::string_view text) {
    // As the core's printableName shows names: \t, \n, \r, other C0 and C1 controls and DEL as
    // \xNN, the bidirectional controls (which reorder what follows) as \uNNNN.
    std::string shown;
    // Past the end this reads 0, which no range below accepts, so a sequence cut short is copied
    // as it stands. The cast matters where char is signed.
    const auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = byte(i);
        char escaped[8];
        if (c == '\t' || c == '\n' || c == '\r') {
            shown += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
            // In UTF-8 the second byte equals the code point here: c2 85 becomes \x85.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte(i + 1));
            shown += escaped;
            ++i;
        } else if (c == 0xe2 &&
                   ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xaa && byte(i + 2) <= 0xae) ||
                    (byte(i + 1) == 0x81 && byte(i + 2) >= 0xa6 && byte(i + 2) <= 0xa9))) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          0x2000 | (byte(i + 1) & 0x3f) << 6 | (byte(i + 2) & 0x3f));
            shown += escaped;
            i += 2;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

std::string windowUnavailableText(std::string_view reason) {
    return "orvel-updater: the window cannot be opened (" + printable(reason) +
           "). Install the utility again; --list and --update work without it.";
}

std::string commandLineUnavailableText(std::string_view reason) {
    return "orvel-updater: the command line cannot be run (" + printable(reason) +
           "). Install the utility again.";
}

std::string platformUnavailableText(std::string_view plugin) {
    const std::string name =
        plugin.empty() ? std::string("the default one") : "\"" + printable(plugin) + "\"";
    return "orvel-updater: the window cannot be opened: Qt's platform plugin " + name +
           " could not be started (see QT_QPA_PLATFORM, -platform and the display); --list and "
           "--update work without it.";
}

} // namespace orvel::launch
