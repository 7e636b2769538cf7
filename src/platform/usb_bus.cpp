/*
 * Lists the connected USB devices in one pass: start libusb, fetch the device list, copy
 * descriptor fields, address and port path into records, then free the list and end the context. A
 * failure to start or to list gives an empty result.
 */
#include "platform/usb_bus.h"

#include <libusb.h>

namespace orvel {

namespace {
// Bus 1 with ports 2 and 4 gives "1-2.4". A root hub has no port numbers, so its path stays empty.
QString portPath(libusb_device* device) {
    uint8_t ports[7]; // USB has at most 7 tiers
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    if (depth <= 0)
        return {};
    QString path = QString::number(libusb_get_bus_number(device)) + QLatin1Char('-');
    for (int i = 0; i < depth; ++i)
        path += (i ? QStringLiteral(".") : QString()) + QString::number(ports[i]);
    return path;
}
} // namespace

QList<UsbDeviceRecord> LibUsbBus::listDevices() {
    QList<UsbDeviceRecord> records;
    if (libusb_init(nullptr) != 0)
        return records;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        // The context has already started here, so this early return has to end it too.
        libusb_exit(nullptr);
        return records;
    }
    records.reserve(count);
    for (ssize_t i = 0; i < count; ++i) {
        UsbDeviceRecord record;
        record.id = QString::number(libusb_get_device_address(list[i]));
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0) {
            record.vendorId = descriptor.idVendor;
            record.productId = descriptor.idProduct;
            record.numConfigurations = descriptor.bNumConfigurations;
        }
        record.path = portPath(list[i]);
        records.append(record);
    }
    // Unreferenced with the list, before the context ends.
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    return records;
}

} // namespace orvel
