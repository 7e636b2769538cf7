// Start-up: wires the production services, registers the platform services and shows App.
#pragma once

#include <QString>

namespace orvel {

struct LaunchOptions {
    // Test and demo hosts only: another authority for the web host, and a CA to trust
    // in addition to the system's. Empty in the product.
    QString webAuthorityOverride;
    QString extraCaFile;
};

// Points every seam at the real thing: libserialport, libusb, timers, Qt Network, the packed assets.
void wireProductionServices();

int runApplication(int argc, char** argv, const LaunchOptions& options = {});

} // namespace orvel
