// Entry point of the Orvel firmware update utility: loads the command line's module or the
// window's, whichever the arguments ask for, and runs it. It links no Qt: the module's
// libraries then come first in the loader's search order, as if the executable had linked them
// itself. Linked into the executable instead, the core would put QtCore and everything it
// brings ahead of QtGui and QtQuick, and every one of their calls looked up at start would
// search those first (measured: the window's first frame some 4 % later).
#include "app/launch.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#define ORVEL_STRINGIFY_(x) #x
#define ORVEL_STRINGIFY(x) ORVEL_STRINGIFY_(x)

namespace {

// The folder of this executable, from the kernel (not argv[0], which the caller chooses); empty
// when the kernel does not say. Never a guess such as the current folder: a module found there
// would be anybody's code.
std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path || path[0] != '/')
        return {};
    const std::string self(path, size_t(length));
    const size_t slash = self.rfind('/');
    return slash == 0 ? std::string("/") : self.substr(0, slash);
}

// folder/relative, with each leading "../" of relative taking one name off folder, so that the
// path a message shows reads plainly.
std::string joined(std::string folder, std::string_view relative) {
    while (relative.starts_with("../") && folder.rfind('/') != std::string::npos &&
           folder.rfind('/') > 0) {
        folder.erase(folder.rfind('/'));
        relative.remove_prefix(3);
    }
    return folder + "/" + std::string(relative);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string_view(value ? value : "");
    };
    // Without a display the command line's module says so: the window's is not needed for it.
    const bool window =
        orvel::launch::onlyQtWindowOptions(arguments) &&
        orvel::launch::hasDisplay(arguments, variable("DISPLAY"), variable("WAYLAND_DISPLAY"),
                                  variable("QT_QPA_PLATFORM"));
    const auto unavailable = [window](const std::string& reason) {
        const std::string text = window ? orvel::launch::windowUnavailableText(reason)
                                        : orvel::launch::commandLineUnavailableText(reason);
        std::fprintf(stderr, "%s\n", text.c_str());
        return orvel::launch::kOtherFailure;
    };
    const std::string folder = executableFolder();
    if (folder.empty())
        return unavailable("the system does not say where orvel-updater is installed");
    const std::string path = joined(folder, ORVEL_MODULE_FOLDER) + "/" +
                             (window ? ORVEL_WINDOW_MODULE : ORVEL_COMMAND_LINE_MODULE);
    // The module is bound at once (it is linked -z now): a missing symbol fails here, not
    // mid-run. The libraries it brings bind lazily, as an executable's do. Local: nothing in
    // the process resolves its symbols but itself. Never unloaded.
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module)
        return unavailable(::dlerror());
    using Entry = int (*)(int, char**);
    // Its name carries the version: this executable never runs a module of another version.
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, ORVEL_STRINGIFY(ORVEL_ENTRY)));
    if (!entry)
        return unavailable(path + " is not orvel-updater " ORVEL_VERSION "'s");
    return entry(argc, argv);
}
