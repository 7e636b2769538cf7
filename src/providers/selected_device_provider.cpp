#include "providers/selected_device_provider.h"

#include "platform/console_lines.h"
#include "platform/services.h"
#include "providers/devices_provider.h"

namespace orvel::selected_device_provider {

namespace {
PortHandlePtr firstListedOrvelPort() {
    // The holder is created by a view; an error here must not take the view down with it.
    try {
        SerialPorts& api = serialPorts();
        for (const QByteArray& name : listPortNames(api)) {
            PortHandlePtr handle = portHandleByName(api, name);
            if (isOrvelPort(*handle))
                return handle;
        }
        return nullptr;
    } catch (const std::exception& e) {
        printLine(lines::selectedPortUnavailable(QString::fromUtf8(e.what())));
        return nullptr;
    }
}
} // namespace

AvailableDevicesNotifier::AvailableDevicesNotifier(QObject* parent)
    : StateHolder(firstListedOrvelPort(), parent) {}

void AvailableDevicesNotifier::select(const QVariant& port) { setValue(Port::fromVariant(port)); }

} // namespace orvel::selected_device_provider
