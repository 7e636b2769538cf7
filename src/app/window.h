// The window's face: the views on the production services, in a QGuiApplication.
#pragma once

#include "app/application.h"

namespace orvel {

// Opens the window and runs it until it closes; the exit code. A WindowEntry.
int runWindow(int argc, char** argv, const LaunchOptions& options);

} // namespace orvel
