#include "core/orvel_restart.h"

#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/port_handle.h"
#include "platform/failures.h"

namespace orvel {

OrvelSighting sightingBefore(SerialPorts& ports, const PortHandle& port,
                             const std::optional<QString>& usbPath) {
    return {port.name(), usbPath, port.usbSerial(), ports.usbRelease(port.name())};
}

std::optional<OrvelSighting> findRestartedOrvel(SerialPorts& ports, const QString& usbPath,
                                                const std::optional<OrvelSighting>& before) {
    QList<SerialPortInfo> listed;
    try {
        listed = ports.listPorts();
    } catch (const SerialPortError&) {
        return std::nullopt;
    }
    for (SerialPortInfo& info : listed) {
        const PortHandle now(std::move(info));
        if (!isOrvelPort(now))
            continue;
        // Another Orvel plugged in meanwhile elsewhere, or at this very port, is not this one.
        if (before && before->serial && now.usbSerial() != before->serial)
            continue;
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

} // namespace orvel
