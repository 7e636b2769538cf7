// The utility's start with the first-frame probe linked in: its own main, with the window's
// code linked into the executable instead of loaded from the window module, so that the probe
// sits in the same program.
#include "app/application.h"
#include "app/window.h"

int main(int argc, char** argv) {
    return orvel::runApplication(argc, argv, orvel::runWindow);
}
