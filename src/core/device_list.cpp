/*
 * Scans the serial ports for Orvels, holds those found as the list, and asks USB about bootloaders
 * only when there are none. The free functions do the matching against the identity tables, and
 * the scan is built from them. The scan contains no co_await, so a call does all its work before
 * returning; an exception is kept in the task for whoever awaits it.
 */
#include "core/device_list.h"

#include "core/console_lines.h"
#include "core/detached.h"
#include "core/device_identity.h"
#include "platform/failures.h"
#include "platform/services.h"
#include "platform/startup_marks.h"

#include <algorithm>

namespace orvel {

bool isOrvelBootloader(const UsbDeviceRecord& record) {
    return std::any_of(std::begin(identity::bootloaders), std::end(identity::bootloaders),
                       [&](const identity::UsbId& id) {
                           return record.vendorId == id.vendor && record.productId == id.product;
                       });
}

bool containsOrvelBootloader(const QList<UsbDeviceRecord>& records) {
    return std::any_of(records.begin(), records.end(), isOrvelBootloader);
}

bool isOrvelPort(const PortHandle& port) {
    return std::any_of(std::begin(identity::serialPorts), std::end(identity::serialPorts),
                       [&](const identity::PortStrings& strings) {
                           return port.usbProduct() == strings.product &&
                                  port.usbManufacturer() == strings.manufacturer;
                       });
}

PortHandlePtr orvelPortHandle(SerialPorts& ports, SerialPortInfo info) {
    // The test gets a handle made from a copy, because info is still needed for the path lookup
    // and the move below.
    if (!isOrvelPort(PortHandle(info)))
        return nullptr;
    info.usbPath = ports.usbPath(info.name);
    return std::make_shared<PortHandle>(std::move(info));
}

bool isOrvelPortNow(SerialPorts& ports, const PortHandle& port,
                    const std::optional<QString>& pinnedPath) {
    QList<SerialPortInfo> listed;
    try {
        listed = ports.listPorts();
    } catch (const SerialPortError&) {
        return false;
    }
    // The entries may be moved from, since listed is local and not read again. Two ports without a
    // serial number compare equal, so the path check below has to tell such boards apart.
    const bool listedNow = std::any_of(listed.begin(), listed.end(), [&](SerialPortInfo& info) {
        const PortHandle now(std::move(info));
        return now.name() == port.name() && isOrvelPort(now) && now.usbSerial() == port.usbSerial();
    });
    // Where it is plugged in now: a name is given anew to whatever is plugged in next.
    return listedNow && ports.usbPath(port.name()) == pinnedPath;
}

DeviceList::DeviceList(const Services& services, QObject* parent)
    : StateHolder(std::make_shared<const PortList>(), parent), m_services(services) {}

QCoro::Task<ScanResult> DeviceList::findOrvelDevices() {
    // Everything up to the replacement of the list runs without a pause, so the held list
    // is always the whole result of one scan.
    auto found = std::make_shared<PortList>();
    SerialPorts& ports = require(m_services.serial, "serial port");
    for (SerialPortInfo& info : ports.listPorts()) {
        if (PortHandlePtr handle = orvelPortHandle(ports, std::move(info)))
            found->append(std::move(handle));
    }
    const bool anyPort = !found->isEmpty();
    // Cleared before USB is asked: if ports were found, or the USB listing throws, the count reads
    // 0 and not an earlier scan's number. In the throwing case the held list is already the new,
    // empty one.
    m_bootloaders = 0;
    setValue(std::move(found));
    if (anyPort)
        co_return ScanResult::Prepare;

    const QList<UsbDeviceRecord> records = require(m_services.usb, "USB").listDevices();
    m_bootloaders = int(std::count_if(records.begin(), records.end(), isOrvelBootloader));
    if (m_bootloaders > 0) {
        printLine(lines::detectedBootloaderScan());
        co_return ScanResult::Bootloader;
    }
    co_return ScanResult::Prepare;
}

void DeviceList::startFindOrvelDevices(std::function<void(const ScanResult&)> then) {
    markStartup("scan");
    startDetached(findOrvelDevices(), std::function<void(const ScanResult&)>(
                                          [then = std::move(then)](const ScanResult& result) {
                                              // Reached only when the scan succeeds. If it throws,
                                              // startDetached reports the error and then is not
                                              // called; an exception from then is reported the
                                              // same way.
                                              markStartup("scan-end");
                                              if (then)
                                                  then(result);
                                          }));
}

QVariantList DeviceList::valueForQml() const {
    QVariantList list;
    for (const PortHandlePtr& handle : *value())
        list.append(Port::toVariant(handle));
    return list;
}

} // namespace orvel
