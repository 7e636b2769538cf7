/*
 * Compares an Orvel before and after an update and puts the result into words. A sighting taken
 * beforehand is later matched against fresh port listings by USB path and serial number, while the
 * bootloader check looks at the USB bus for one that has not left that path. Nothing is kept
 * between calls: the caller carries the sightings and collects them in ProofFacts, which
 * proofLines turns into text.
 */
#include "core/orvel_restart.h"

#include "core/console_lines.h"
#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/firmware_check.h"
#include "core/port_handle.h"
#include "core/printable.h"
#include "platform/failures.h"

#include <QLocale>

namespace orvel {

OrvelSighting sightingBefore(SerialPorts& ports, const PortHandle& port,
                             const std::optional<QString>& usbPath) {
    // The serial number comes from the scan that made the handle; the release is asked for now, by
    // port name.
    return {port.name(), usbPath, port.usbSerial(), ports.usbRelease(port.name())};
}

std::optional<OrvelSighting> findRestartedOrvel(SerialPorts& ports, const QString& usbPath,
                                                const std::optional<OrvelSighting>& before) {
    QList<SerialPortInfo> listed;
    try {
        listed = ports.listPorts();
    } catch (const SerialPortError&) {
        // Only SerialPortError counts as an empty look; any other exception reaches the caller.
        return std::nullopt;
    }
    for (SerialPortInfo& info : listed) {
        const PortHandle now(std::move(info));
        // Without an earlier serial number this check is skipped, and the USB path alone decides.
        if (!isOrvelPort(now))
            continue;
        // Another Orvel plugged in meanwhile elsewhere, or at this very port, is not this one.
        if (before && before->serial && now.usbSerial() != before->serial)
            continue;
        // Looked up by the port's present name, so a renamed port still matches, but the same
        // Orvel at another path does not.
        if (ports.usbPath(now.name()) != usbPath)
            continue;
        return OrvelSighting{now.name(), usbPath, now.usbSerial(), ports.usbRelease(now.name())};
    }
    return std::nullopt;
}

bool bootloaderStillAt(UsbBus& usb, const QString& usbPath) {
    const BootloaderChoice choice = chooseBootloader(usbPath, usb.listDevices());
    return choice.kind == BootloaderChoice::found;
}

QStringList proofLines(const ProofFacts& facts, bool full) {
    QStringList lines;
    if (facts.sha256) {
        const QString hex = QString::fromLatin1(facts.sha256->toHex());
        // A 32-byte hash gives 64 hex digits, shortened to the first 12, an ellipsis and the last
        // 4.
        const QString shown = full ? hex : hex.left(12) + QChar(0x2026) + hex.right(4);
        lines << QStringLiteral("Written: %1 bytes \u00b7 SHA-256 %2")
                     .arg(QLocale(QLocale::English).toString(facts.bytes), shown);
    }
    // Verified wins if both flags are set; with neither, no line is added.
    if (facts.verified)
        lines << QStringLiteral("Read back and compared");
    else if (facts.unreadable)
        lines << QStringLiteral("Not verified: this Orvel does not allow reading back");
    switch (facts.restart) {
    case RestartOutcome::restarted:
        // This outcome requires facts.after to be set, as it is dereferenced unchecked.
        lines << lines::orvelRestarted(printableName(facts.after->port),
                                       facts.after->serial.value_or(QString()), facts.restartMs);
        break;
    case RestartOutcome::stillInBootloader:
        lines << lines::orvelStillInBootloader();
        break;
    case RestartOutcome::notSeen:
        lines << lines::orvelNotSeenRestarting();
        break;
    case RestartOutcome::notChecked:
        break;
    }
    // The running firmware's release before, against the new one: the Orvel's own once it is
    // back, else the file's. "Not given" is no number.
    const auto known = [](const std::optional<uint16_t>& release) {
        return release && *release != kReleaseNotGiven ? releaseText(*release) : QString();
    };
    const QString from = known(facts.before ? facts.before->release : std::nullopt);
    QString to = known(facts.after ? facts.after->release : std::nullopt);
    if (to.isEmpty())
        to = known(facts.fileRelease);
    // With only one release known, it stands alone without an arrow; with none, the line is left
    // out.
    if (!from.isEmpty() && !to.isEmpty())
        lines << QStringLiteral("USB release %1 \u2192 %2").arg(from, to);
    else if (!from.isEmpty() || !to.isEmpty())
        lines << QStringLiteral("USB release %1").arg(from.isEmpty() ? to : from);
    return lines;
}

} // namespace orvel
