// The port chosen for the update, or none.
#pragma once

#include <QtQml/qqmlregistration.h>
#include "providers/port_handle.h"
#include "providers/state_holder.h"

#include <QVariant>

namespace orvel::selected_device_provider {

class AvailableDevicesNotifier : public StateHolder<PortHandle> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVariant value READ valueForQml NOTIFY changed)

public:
    // Starts with the first Orvel port the system lists, or none: never another board.
    explicit AvailableDevicesNotifier(QObject* parent = nullptr);

    Q_INVOKABLE void select(const QVariant& port);

private:
    QVariant valueForQml() const { return Port::toVariant(value()); }
};

} // namespace orvel::selected_device_provider
