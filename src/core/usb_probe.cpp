/*
 * Lists USB devices through the bus it is given and searches such a list for the Orvel's
 * bootloader by its identifiers.
 */
#include "core/usb_probe.h"

#include "core/device_identity.h"

#include <algorithm>

namespace orvel {

QCoro::Task<QList<UsbDeviceRecord>> probeUsbDevices(UsbBus& bus) {
    if (bus.init() != 0)
        co_return QList<UsbDeviceRecord>{};
    QList<UsbDeviceRecord> records = bus.deviceList();
    // Reached only after a successful init(), so a failed start is not paired with an exit().
    bus.exit();
    co_return records;
}

bool containsOrvelBootloader(const QList<UsbDeviceRecord>& records) {
    return std::any_of(records.begin(), records.end(), [](const UsbDeviceRecord& record) {
        return record.productId == identity::bootloaderProductId &&
               record.vendorId == identity::bootloaderVendorId;
    });
}

} // namespace orvel
