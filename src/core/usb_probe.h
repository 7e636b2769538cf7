// The USB probe shared by the device scan and the update sequence: start libusb's default
// context, list the devices, end the context. The default context counts its users, so
// overlapping probes each start it once and end it once.
#pragma once

#include "platform/usb_bus.h"

#include <QCoroTask>

namespace orvel {

// Empty when the context cannot be started or no list can be had.
QCoro::Task<QList<UsbDeviceRecord>> probeUsbDevices(UsbBus& bus);

// The first record that is the Orvel in its bootloader, in the library's order.
bool containsOrvelBootloader(const QList<UsbDeviceRecord>& records);

} // namespace orvel
