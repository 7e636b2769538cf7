// Which bootloader a run writes: the one plugged in where its Orvel was. The Orvel comes back
// as its bootloader on the same USB port after the touch, and another board in its bootloader
// (the chip's generic IDs, which the Orvel's bootloader shares) must never be written instead.
#pragma once

#include "platform/usb_bus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvel {

struct BootloaderChoice {
    enum Kind {
        found,  // the one to write, at `path` (empty: the system tells no paths, and it is alone)
        none,   // no bootloader where it is expected: not (yet) there
        several // no device path to go by, and more than one bootloader: each one's path in `paths`
    } kind = none;
    QString path;
    QStringList paths;
};

// The bootloaders with the Orvel's bootloader IDs among the USB devices, against the device's
// port path. With a path (the serial port's, or one pinned earlier), only a bootloader at that
// path is found; others are not ours. Without one (a run that starts in the bootloader), the
// only bootloader is found, and several are refused.
BootloaderChoice chooseBootloader(const std::optional<QString>& devicePath,
                                  const QList<UsbDeviceRecord>& records);

} // namespace orvel
