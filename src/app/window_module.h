// The window's code lives in a module of its own, loaded only when the window opens, so that
// --list, --update and --help start with QtCore, QtNetwork and QtDBus alone. The module uses
// the core of the executable that loads it.
#pragma once

#include "app/application.h"

#include <QString>

namespace orvel {

// Where the window module of the executable at executablePath lies (beside it in the build
// tree's and the installed layout: ../lib/orvel-updater/).
QString windowModulePath(const QString& executablePath);

// A WindowEntry: loads the window module and runs the window. When the module cannot be
// loaded, says why on standard error and returns the exit code for any other failure.
int runWindowModule(int argc, char** argv, const LaunchOptions& options);

} // namespace orvel

// The module's one entry point. Its name carries the version, so that an executable never
// runs the window of another version (one half of an upgrade caught between its files).
extern "C" {
using OrvelWindowMain = int (*)(int argc, char** argv, const orvel::LaunchOptions* options);
}
