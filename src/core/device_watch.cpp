#include "core/device_watch.h"

#include "core/device_list.h"
#include "core/port_handle.h"

#include <algorithm>

namespace orvel {

QString FoundDevice::key() const {
    return bootloader ? QStringLiteral("bootloader@") + usbPath.value_or(QStringLiteral("?"))
                      : port;
}

QList<FoundDevice> findDevices(const Services& services) {
    QList<FoundDevice> found;
    SerialPorts& ports = require(services.serial, "serial port");
    for (SerialPortInfo& info : ports.listPorts()) {
        if (const PortHandlePtr port = orvelPortHandle(ports, std::move(info)))
            found.append(
                {false, QString::fromLocal8Bit(port->name()), port->usbSerial(), port->usbPath()});
    }
    for (const UsbDeviceRecord& record : require(services.usb, "USB").listDevices()) {
        if (isOrvelBootloader(record))
            found.append(
                {true, QString(), std::nullopt,
                 record.path.isEmpty() ? std::nullopt : std::optional<QString>(record.path)});
    }
    return found;
}

DeviceWatch::DeviceWatch(const Services& services, QObject* parent)
    : QObject(parent), m_services(services) {
    connect(&m_timer, &QTimer::timeout, this, &DeviceWatch::rescan);
}

void DeviceWatch::start() {
    DeviceEventSource* events = m_services.deviceEvents;
    if (events && events->start()) {
        // Every event of a burst pushes the rescan back, so the burst gives one.
        m_timer.setSingleShot(true);
        m_timer.setInterval(kQuietTime);
        // Starting a running timer begins its interval anew: events at 0, 100 and 250 ms give one
        // rescan, at 450 ms.
        connect(events, &DeviceEventSource::deviceEvent, &m_timer, qOverload<>(&QTimer::start));
    } else {
        m_timer.setInterval(kRescanInterval);
        m_timer.start();
    }
    // Comes after the trigger is set up, so that a device event from here on still leads to
    // another look.
    rescan();
}

void DeviceWatch::rescan() {
    QList<FoundDevice> now;
    try {
        now = findDevices(m_services);
    } catch (const std::exception&) {
        // Ports that cannot be read this time are read again at the next look.
        return;
    }
    ++m_scans;
    // By place and serial number: a board swapped for another on the same port is one going
    // and one coming.
    const auto keyed = [](const QList<FoundDevice>& devices, const FoundDevice& device) {
        return std::any_of(devices.begin(), devices.end(), [&](const FoundDevice& other) {
            return other.key() == device.key() && other.serial == device.serial;
        });
    };
    const QList<FoundDevice> before = std::exchange(m_devices, now);
    for (const FoundDevice& device : before) {
        if (!keyed(now, device))
            emit departed(device);
    }
    for (const FoundDevice& device : now) {
        if (!keyed(before, device))
            emit arrived(device);
    }
    emit scanned();
}

} // namespace orvel
