#include "core/device_list.h"

#include "core/console_lines.h"
#include "platform/failures.h"
#include "platform/services.h"
#include "core/detached.h"
#include "core/device_identity.h"

#include <algorithm>

namespace orvel {

namespace {
[[noreturn]] void throwLastError(SerialPorts& api) {
    throw SerialPortError(api.lastErrorCode(), api.lastErrorMessage());
}

// Only SP_ERR_FAIL carries a system error code; others (and a code of 0) pass.
bool failedWithSystemError(SerialPorts& api, int rc) {
    return rc == sp::ErrFail && api.lastErrorCode() != 0;
}
} // namespace

QList<QByteArray> listPortNames(SerialPorts& api) {
    QList<QByteArray> names;
    const int rc = api.listPorts(&names);
    if (rc == sp::Ok)
        return names;
    if (failedWithSystemError(api, rc))
        throwLastError(api);
    return {};
}

PortHandlePtr portHandleByName(SerialPorts& api, const QByteArray& name) {
    SpPort* port = nullptr;
    const int rc = api.portByName(name, &port);
    if (rc != sp::Ok) {
        if (failedWithSystemError(api, rc))
            throwLastError(api);
        port = nullptr;
    }
    return std::make_shared<PortHandle>(&api, name, port);
}

QString scanResultText(ScanResult result) {
    return result == ScanResult::Bootloader ? QStringLiteral("bootloader") : QStringLiteral("prepare");
}

bool containsOrvelBootloader(const QList<UsbDeviceRecord>& records) {
    return std::any_of(records.begin(), records.end(), [](const UsbDeviceRecord& record) {
        return record.productId == identity::bootloaderProductId &&
               record.vendorId == identity::bootloaderVendorId;
    });
}

bool isOrvelPort(const PortHandle& port) {
    return port.usbProduct() == identity::usbProduct && port.usbManufacturer() == identity::usbManufacturer;
}

DeviceList::DeviceList(const Services& services, QObject* parent)
    : StateHolder(std::make_shared<const PortList>(), parent), m_services(services) {}

QCoro::Task<ScanResult> DeviceList::findOrvelDevices() {
    // Everything up to the replacement of the list runs without a pause, so the held list
    // is always the whole result of one scan.
    SerialPorts& api = require(m_services.serial, "serial port");
    const QList<QByteArray> names = listPortNames(api);
    auto found = std::make_shared<PortList>();
    for (const QByteArray& name : names) {
        PortHandlePtr handle = portHandleByName(api, name);
        if (isOrvelPort(*handle))
            found->append(std::move(handle));
    }
    const bool anyPort = !found->isEmpty();
    setValue(std::move(found));
    if (anyPort)
        co_return ScanResult::Prepare;

    const QList<UsbDeviceRecord> records = require(m_services.usb, "USB").listDevices();
    if (containsOrvelBootloader(records)) {
        printLine(lines::detectedBootloaderScan());
        co_return ScanResult::Bootloader;
    }
    co_return ScanResult::Prepare;
}

void DeviceList::startFindOrvelDevices(std::function<void(const ScanResult&)> then) {
    startDetached(findOrvelDevices(), std::move(then));
}

QVariantList DeviceList::valueForQml() const {
    QVariantList list;
    for (const PortHandlePtr& handle : *value())
        list.append(Port::toVariant(handle));
    return list;
}

} // namespace orvel
