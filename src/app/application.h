// Start-up: reads the command line, then runs it or opens the window.
#pragma once

#include "platform/services.h"

#include <QString>
#include <chrono>
#include <optional>

namespace orvel {

class Clock;

struct LaunchOptions {
    // Test and demo hosts only: another authority for the web host, and a CA to trust
    // in addition to the system's. Empty in the product.
    QString webAuthorityOverride;
    QString extraCaFile;
    // Demo and test launchers only: the update sequence's waits, e.g. shortened. Null: real time.
    Clock* clock = nullptr;
    // Test launchers only: the device watch rescans every second even where udevd runs.
    bool rescanDevices = false;
    // Demo and test launchers only: how long the flashing tool may be silent before the hint.
    // Null: the engine's own limit.
    std::optional<std::chrono::milliseconds> toolSilenceLimit;
    // Test launchers only: the folder of the update locks, so that tests side by side, each with
    // a virtual Orvel at the same USB port path, do not lock each other out. Empty: the
    // machine's (/run/lock); the product has no way to change it.
    QString runLockDirectory;
};

// The production services with the launcher's replacements from options.
Services launchServices(const LaunchOptions& options);

// The window's face, once start-up has found a display to open it on (app/window.h).
using WindowEntry = int (*)(int argc, char** argv, const LaunchOptions& options);

// The command line when argv asks for it, else the window; without a window (the command line's
// module), a request for it fails with a message.
int runApplication(int argc, char** argv, WindowEntry window, const LaunchOptions& options = {});

} // namespace orvel
