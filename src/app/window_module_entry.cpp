// The window module's entry point, which the executable looks up by name (app/window_module.h).
#include "app/window.h"
#include "app/window_module.h"

extern "C" Q_DECL_EXPORT int ORVEL_WINDOW_ENTRY(int argc, char** argv,
                                                const orvel::LaunchOptions* options) {
    return orvel::runWindow(argc, argv, *options);
}
