#include "core/selected_port.h"

#include "core/console_lines.h"
#include "core/device_list.h"
#include "platform/services.h"

namespace orvel {

namespace {
PortHandlePtr firstListedOrvelPort(const Services& services) {
    // The holder is created by a view; an error here must not take the view down with it.
    try {
        SerialPorts& ports = require(services.serial, "serial port");
        for (SerialPortInfo& info : ports.listPorts()) {
            if (PortHandlePtr handle = orvelPortHandle(ports, std::move(info)))
                return handle;
        }
        return nullptr;
    } catch (const std::exception& e) {
        printLine(lines::selectedPortUnavailable(QString::fromUtf8(e.what())));
        return nullptr;
    }
}
} // namespace

PortFoundAgain findPortAgain(const PortHandle& before, const QList<PortHandlePtr>& now) {
    const auto sameStrings = [&](const PortHandle& port) {
        return port.usbProduct() == before.usbProduct() &&
               port.usbManufacturer() == before.usbManufacturer() &&
               port.usbSerial() == before.usbSerial();
    };
    const std::optional<QString>& serial = before.usbSerial();
    QList<PortHandlePtr> candidates;
    for (const PortHandlePtr& port : now) {
        const bool candidate =
            serial && !serial->isEmpty() ? port->usbSerial() == serial : sameStrings(*port);
        if (candidate)
            candidates.append(port);
    }
    if (candidates.size() == 1)
        return {PortFoundAgain::found, candidates.first()};
    if (candidates.isEmpty())
        return {};
    // Several look the same: the one still under the old name, with the same strings, is taken
    // for it (it was not plugged in anew since); any other choice would be a guess.
    for (const PortHandlePtr& port : candidates) {
        if (port->name() == before.name() && sameStrings(*port))
            return {PortFoundAgain::found, port};
    }
    return {PortFoundAgain::several, nullptr};
}

SelectedPort::SelectedPort(const Services& services, QObject* parent)
    : StateHolder(firstListedOrvelPort(services), parent), m_services(services) {}

void SelectedPort::select(const QVariant& port) {
    setValue(Port::fromVariant(port));
}

} // namespace orvel
