// What the executable decides before any library of the utility is loaded: whether the
// arguments ask for the window, and what it says when a module cannot be loaded. Plain C++
// (no Qt): the executable links nothing else, so that each module's libraries come first when
// the module loads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::launch {

// No arguments, or only Qt's own window options (-platform xcb, -reverse …, with one dash or
// two): the window. Anything else is the command line's.
bool onlyQtWindowOptions(const std::vector<std::string_view>& arguments);

// Whether the window could open: a display named in the environment (X11 or Wayland) or by
// -display, or a Qt platform chosen on purpose (QT_QPA_PLATFORM or -platform). Only Linux and the
// other X11 systems need one; elsewhere the desktop is always there.
bool hasDisplay(const std::vector<std::string_view>& arguments, std::string_view display,
                std::string_view waylandDisplay, std::string_view qpaPlatform);

// The exit code for a failure that no other code names (the command line's "any other failure").
inline constexpr int kOtherFailure = 6;

// Text from outside (a path, the loader's words) with its control characters escaped, as the
// core's printableName shows them.
std::string printable(std::string_view text);

// The window's module or the command line's could not be loaded, for the given reason.
std::string windowUnavailableText(std::string_view reason);
std::string commandLineUnavailableText(std::string_view reason);
// Qt's platform plugin of that name (empty: the default one) could not be loaded or started.
std::string platformUnavailableText(std::string_view plugin);

} // namespace orvel::launch
