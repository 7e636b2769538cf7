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

SelectedPort::SelectedPort(const Services& services, QObject* parent)
    : StateHolder(firstListedOrvelPort(services), parent), m_services(services) {}

void SelectedPort::select(const QVariant& port) {
    setValue(Port::fromVariant(port));
}

} // namespace orvel
