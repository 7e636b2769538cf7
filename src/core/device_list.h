// The list of found Orvel serial ports, and the scan that replaces it.
#pragma once

#include "core/port_handle.h"
#include "core/state_holder.h"
#include "platform/services.h"
#include "platform/usb_bus.h"

#include <QCoroTask>
#include <QList>
#include <QVariantList>
#include <functional>

namespace orvel {

using PortList = QList<PortHandlePtr>;

// What a scan found: Orvel ports, or none (prepare: the device list shows them or its empty
// message), or no port but the Orvel's bootloader on USB. The views know the results by name
// (ScanResult.Bootloader), through the enclosing namespace.
namespace ScanResults {
Q_NAMESPACE
enum class ScanResult { Prepare, Bootloader };
Q_ENUM_NS(ScanResult)
} // namespace ScanResults
using ScanResults::ScanResult;

// Whether a port is an Orvel by its USB strings: the scan's test, and the one that guards the
// serial switch (a 1200-baud touch resets many other boards into their own bootloaders).
bool isOrvelPort(const PortHandle& port);
// The handle of a listed port that is an Orvel, with its USB port path looked up; none for any
// other port. How every scan keeps a port.
PortHandlePtr orvelPortHandle(SerialPorts& ports, SerialPortInfo info);
// Whether the port's name is an Orvel's now, by a fresh listing and the same test, with the
// port's serial number and at the USB port path the run is pinned to: the port a scan found may
// have gone since, and another board (or another Orvel, plugged in elsewhere) may have taken its
// name. Asked right before the touch; a listing that fails answers no, and the touch is left out.
bool isOrvelPortNow(SerialPorts& ports, const PortHandle& port,
                    const std::optional<QString>& pinnedPath);
// Whether a USB device has the IDs of the Orvel's bootloader (which other boards on the same
// chip share).
bool isOrvelBootloader(const UsbDeviceRecord& record);
// Whether the Orvel's bootloader is among these USB devices.
bool containsOrvelBootloader(const QList<UsbDeviceRecord>& records);

class DeviceList : public StateHolder<const PortList> {
    Q_OBJECT
    Q_PROPERTY(QVariantList value READ valueForQml NOTIFY changed)

public:
    // The services must outlive the holder.
    explicit DeviceList(const Services& services, QObject* parent = nullptr);
    DeviceList(Services&&, QObject* = nullptr) = delete;

    // Replaces the held list with the Orvel ports found now and completes with Prepare, or
    // Bootloader when no such port exists but the Orvel's bootloader is on USB.
    QCoro::Task<ScanResult> findOrvelDevices();

    // Starts a scan without awaiting it; `then`, when given, receives the scan result.
    Q_INVOKABLE void startFindOrvelDevices() { startFindOrvelDevices(nullptr); }
    void startFindOrvelDevices(std::function<void(const ScanResult&)> then);

    // How many boards with the Orvel's bootloader IDs the last scan that looked at USB found.
    // More than one cannot be told apart: none of them is updated from the bootloader prompt.
    int bootloadersFound() const { return m_bootloaders; }

private:
    const Services& m_services;
    int m_bootloaders = 0;
    QVariantList valueForQml() const;
};

} // namespace orvel
