// The port chosen for the update, or none.
#pragma once

#include "core/port_handle.h"
#include "core/state_holder.h"
#include "platform/services.h"

#include <QVariant>

namespace orvel {

// Where the Orvel of an earlier run is now, among the Orvel ports of a fresh scan: it may have
// been plugged into another USB port since, and come back under another name and path.
struct PortFoundAgain {
    enum Kind {
        found,   // `handle`: the port as the scan found it now, its name and path current
        none,    // not among them
        several, // more than one could be it: nothing tells which, and none is touched
    } kind = none;
    PortHandlePtr handle;
};
// By its serial number; an Orvel without one, or several now giving the same one, by its port
// name and USB strings (a lone Orvel without a serial number also when its name changed).
PortFoundAgain findPortAgain(const PortHandle& before, const QList<PortHandlePtr>& now);

class SelectedPort : public StateHolder<PortHandle> {
    Q_OBJECT
    Q_PROPERTY(QVariant value READ valueForQml NOTIFY changed)

public:
    // Starts with the first Orvel port the system lists, or none: never another board.
    // The services must outlive the holder.
    explicit SelectedPort(const Services& services, QObject* parent = nullptr);
    SelectedPort(Services&&, QObject* = nullptr) = delete;

    Q_INVOKABLE void select(const QVariant& port);
    // The same Orvel, as a later scan found it (see findPortAgain).
    void setCurrent(PortHandlePtr port) { setValue(std::move(port)); }

private:
    const Services& m_services;
    QVariant valueForQml() const { return Port::toVariant(value()); }
};

} // namespace orvel
