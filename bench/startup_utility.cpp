// The utility exactly as shipped (its main is this one line too), with the first-frame probe
// linked in.
#include "app/application.h"

int main(int argc, char** argv) {
    return orvel::runApplication(argc, argv);
}
