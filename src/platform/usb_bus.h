// Seam over libusb-1.0: the one thing the bootloader probes need, a list of the devices.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace orvel {

// One connected USB device as the library reports it. A device whose descriptor
// cannot be read has the IDs 0.
struct UsbDeviceRecord {
    QString id; // the device's address on its bus, as decimal text
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t numConfigurations = 0;
    // Where it is plugged in: "BUS-PORT[.PORT…]" as Linux and dfu-util's -p write it; the same
    // for a device and its bootloader on one port. Empty when the library cannot tell.
    QString path = {};
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // One record per connected device. Empty when the library cannot start or list.
    virtual QList<UsbDeviceRecord> listDevices() = 0;
};

// Starts libusb's default context, lists the devices and ends the context within each call.
// The default context counts its users, so overlapping calls each start and end it once.
class LibUsbBus final : public UsbBus {
public:
    QList<UsbDeviceRecord> listDevices() override;
};

} // namespace orvel
