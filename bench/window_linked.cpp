// The utility with the window's code linked into the executable, as it was before the window
// moved into a module of its own: the other side of the window module's start-up figure.
#include "app/application.h"
#include "app/window.h"

int main(int argc, char** argv) {
    return orvel::runApplication(argc, argv, orvel::runWindow);
}
