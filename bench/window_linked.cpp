// The utility as one executable, the window's module linked in rather than loaded by the small
// executable that chooses it: the other side of the window module's start-up figure.
#include "app/application.h"
#include "app/window.h"

int main(int argc, char** argv) {
    return orvel::runApplication(argc, argv, orvel::runWindow);
}
