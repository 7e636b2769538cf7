// Seam over libusb-1.0's default context: just what the bootloader probes need.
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
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // libusb_init(NULL): 0 on success, a negative libusb error otherwise.
    virtual int init() = 0;
    // libusb_get_device_list on the default context, one record per device; the list
    // is freed with unreferencing before this returns. Empty when no list can be had.
    virtual QList<UsbDeviceRecord> deviceList() = 0;
    // libusb_exit(NULL).
    virtual void exit() = 0;
};

class LibUsbBus final : public UsbBus {
public:
    int init() override;
    QList<UsbDeviceRecord> deviceList() override;
    void exit() override;
};

} // namespace orvel
