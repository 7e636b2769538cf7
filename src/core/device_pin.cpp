/*
 * Picks the bootloader to write from a list of USB records. Records with other IDs are dropped
 * first; then a known path decides alone, and without one the number of bootloaders left decides.
 */
#include "core/device_pin.h"

#include "core/device_list.h"

namespace orvel {

BootloaderChoice chooseBootloader(const std::optional<QString>& devicePath,
                                  const QList<UsbDeviceRecord>& records) {
    QList<const UsbDeviceRecord*> bootloaders;
    for (const UsbDeviceRecord& record : records) {
        if (isOrvelBootloader(record))
            bootloaders.append(&record);
    }
    // An empty path counts as no path.
    if (devicePath && !devicePath->isEmpty()) {
        for (const UsbDeviceRecord* record : bootloaders) {
            if (record->path == *devicePath)
                return {BootloaderChoice::found, record->path, {}};
        }
        // There is no falling back to a lone bootloader elsewhere: with path "1-2" and one
        // bootloader at "1-3", the answer is none.
        return {};
    }
    if (bootloaders.size() == 1)
        return {BootloaderChoice::found, bootloaders.first()->path, {}};
    if (bootloaders.isEmpty())
        return {};
    BootloaderChoice several{BootloaderChoice::several, {}, {}};
    for (const UsbDeviceRecord* record : bootloaders)
        several.paths.append(record->path.isEmpty() ? QStringLiteral("(path unknown)")
                                                    : record->path);
    return several;
}

} // namespace orvel
