// Seam over the system's device events: word that something was plugged in or taken out, for
// the command line's --list --watch. The watch rescans on that word; without a source of events
// it rescans every second instead.
#pragma once

#include <QObject>

namespace orvel {

class DeviceEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts listening. False when the system's events cannot be had; the watch then rescans
    // on its own.
    virtual bool start() = 0;

signals:
    // One event. A device comes with several (its USB device, its interfaces, its tty) in a
    // burst.
    void deviceEvent();
};

// libudev's monitor of the usb and tty subsystems, read on the event loop.
class UdevMonitor final : public DeviceEventSource {
    Q_OBJECT
public:
    UdevMonitor();
    ~UdevMonitor() override;
    bool start() override;

private:
    struct Private;
    Private* m_private;
};

// Whether udevd runs here, so that its events come: its control socket exists. In a container
// or a chroot without it, the kernel's events reach nobody who passes them on.
bool udevRuns();

} // namespace orvel
