// The utility as shipped, pointed at the demo's local HTTPS host: the host's address and CA
// come from the environment. Only the demo builds this; the product has no such switch.
#include "app/application.h"

int main(int argc, char** argv) {
    orvel::LaunchOptions options;
    options.webAuthorityOverride = qEnvironmentVariable("ORVEL_DEMO_WEB_AUTHORITY");
    options.extraCaFile = qEnvironmentVariable("ORVEL_DEMO_CA_FILE");
    return orvel::runApplication(argc, argv, options);
}
