// The port chosen for the update, or none.
#pragma once

#include "core/port_handle.h"
#include "core/state_holder.h"
#include "platform/services.h"

#include <QVariant>

namespace orvel {

class SelectedPort : public StateHolder<PortHandle> {
    Q_OBJECT
    Q_PROPERTY(QVariant value READ valueForQml NOTIFY changed)

public:
    // Starts with the first Orvel port the system lists, or none: never another board.
    // The services must outlive the holder.
    explicit SelectedPort(const Services& services, QObject* parent = nullptr);
    SelectedPort(Services&&, QObject* = nullptr) = delete;

    Q_INVOKABLE void select(const QVariant& port);

private:
    const Services& m_services;
    QVariant valueForQml() const { return Port::toVariant(value()); }
};

} // namespace orvel
