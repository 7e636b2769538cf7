// The proof that an update took, as far as the Orvel shows it: where it ran before the run
// touched it, and whether it came back as an Orvel serial port after the request to restart.
#pragma once

#include "platform/serial_ports.h"
#include "platform/usb_bus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orvel {

class PortHandle;

// An Orvel seen running as a serial port.
struct OrvelSighting {
    QByteArray port;
    std::optional<QString> usbPath;
    std::optional<QString> serial;
    // The running firmware's USB release (bcdDevice); none where the system does not say.
    std::optional<uint16_t> release;
    friend bool operator==(const OrvelSighting&, const OrvelSighting&) = default;
};

// How the look after the request to restart ended.
enum class RestartOutcome {
    notChecked,        // not looked for (the command line's --no-wait), or not yet
    restarted,         // back as an Orvel serial port at its USB path
    stillInBootloader, // at its USB path, but as its bootloader still: the new firmware did not
                       // start
    notSeen,           // not back in time, or nothing to know it by: never a failed write
};

// The Orvel before a run touches it: the port's own facts, its release read once.
OrvelSighting sightingBefore(SerialPorts& ports, const PortHandle& port,
                             const std::optional<QString>& usbPath);

// One look for the Orvel back as a serial port at usbPath; with a sighting before, it must
// carry the same serial number (it may come back under another port name). None when it is not
// there (yet). A listing that fails is a look that saw nothing.
std::optional<OrvelSighting> findRestartedOrvel(SerialPorts& ports, const QString& usbPath,
                                                const std::optional<OrvelSighting>& before);

// Whether the Orvel's bootloader is at usbPath now.
bool bootloaderStillAt(UsbBus& usb, const QString& usbPath);

// What the completion view's details say, as facts arrive, one line each: what was written
// (the hash shortened), the verification, the restart once the look has ended, the USB releases
// where they are known. full: the hash whole, as the copy of the block has it.
struct ProofFacts {
    std::optional<QByteArray> sha256; // of the body written
    qint64 bytes = 0;
    std::optional<uint16_t> fileRelease;
    bool verified = false;
    bool unreadable = false;
    std::optional<OrvelSighting> before;
    std::optional<OrvelSighting> after;
    RestartOutcome restart = RestartOutcome::notChecked;
    qint64 restartMs = -1;
};
QStringList proofLines(const ProofFacts& facts, bool full = false);

} // namespace orvel
