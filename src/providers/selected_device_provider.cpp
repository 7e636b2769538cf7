#include "providers/selected_device_provider.h"

#include "platform/console_lines.h"
#include "platform/services.h"
#include "providers/devices_provider.h"

namespace orvel::selected_device_provider {

namespace {
PortHandlePtr firstListedPort() {
    // The holder is created by a view; an error here must not take the view down with it.
    try {
        SerialPorts& api = serialPorts();
        const QList<QByteArray> names = listPortNames(api);
        if (names.isEmpty())
            return nullptr;
        return portHandleByName(api, names.first());
    } catch (const std::exception& e) {
        printLine(lines::selectedPortUnavailable(QString::fromUtf8(e.what())));
        return nullptr;
    }
}
} // namespace

AvailableDevicesNotifier::AvailableDevicesNotifier(QObject* parent)
    : StateHolder(firstListedPort(), parent) {}

void AvailableDevicesNotifier::select(const QVariant& port) { setValue(Port::fromVariant(port)); }

} // namespace orvel::selected_device_provider
