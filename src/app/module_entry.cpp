// The entry point of the utility's two modules, which the executable looks up by name
// (app/launcher.cpp): the command line's, and the window's, which also runs the command line
// should it be asked to.
#include "app/application.h"
#ifdef ORVEL_WINDOW
#include "app/window.h"
#endif

extern "C" Q_DECL_EXPORT int ORVEL_ENTRY(int argc, char** argv) {
#ifdef ORVEL_WINDOW
    return orvel::runApplication(argc, argv, orvel::runWindow);
#else
    return orvel::runApplication(argc, argv, nullptr);
#endif
}
