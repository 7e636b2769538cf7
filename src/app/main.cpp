// Entry point of the Orvel firmware update utility.
#include "app/application.h"
#include "app/window_module.h"

int main(int argc, char** argv) {
    return orvel::runApplication(argc, argv, orvel::runWindowModule);
}
