// The port chosen for the update, or none.
#pragma once

#include "core/port_handle.h"
#include "core/state_holder.h"

#include <QVariant>

namespace orvel {

class SelectedPort : public StateHolder<PortHandle> {
    Q_OBJECT
    Q_PROPERTY(QVariant value READ valueForQml NOTIFY changed)

public:
    // Starts with the first Orvel port the system lists, or none: never another board.
    explicit SelectedPort(QObject* parent = nullptr);

    Q_INVOKABLE void select(const QVariant& port);

private:
    QVariant valueForQml() const { return Port::toVariant(value()); }
};

} // namespace orvel
