/*
 * Turns udev's netlink events into a Qt signal. start() opens the context, filters the monitor and
 * watches its descriptor with a notifier, whose handler drains the queue on the event loop.
 */
#include "platform/device_events.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <libudev.h>

namespace orvel {

struct UdevMonitor::Private {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

UdevMonitor::UdevMonitor() : m_private(new Private) {}

UdevMonitor::~UdevMonitor() {
    // The notifier goes first because it watches a descriptor that belongs to the monitor. The
    // other two may be null when start() stopped partway.
    delete m_private->notifier;
    if (m_private->monitor)
        udev_monitor_unref(m_private->monitor);
    if (m_private->context)
        udev_unref(m_private->context);
    delete m_private;
}

bool UdevMonitor::start() {
    if (m_private->monitor)
        return true;
    m_private->context = udev_new();
    if (!m_private->context)
        return false;
    // "udev": events after udevd has handled them, so the device node and its links exist.
    m_private->monitor = udev_monitor_new_from_netlink(m_private->context, "udev");
    // The filters are added before receiving is enabled, so unrelated subsystems do not wake the
    // event loop.
    if (!m_private->monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_private->monitor, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_private->monitor, "usb", "usb_device") <
            0 ||
        udev_monitor_enable_receiving(m_private->monitor) < 0)
        return false;
    const int fd = udev_monitor_get_fd(m_private->monitor);
    if (fd < 0)
        return false;
    m_private->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(m_private->notifier, &QSocketNotifier::activated, this, [this] {
        // Everything waiting, one signal per event: the watch makes one rescan of a burst.
        while (udev_device* device = udev_monitor_receive_device(m_private->monitor)) {
            // Each received device is a reference we own. Only the fact of the event is passed on,
            // so it is released at once.
            udev_device_unref(device);
            emit deviceEvent();
        }
    });
    return true;
}

bool udevRuns() {
    return QFileInfo::exists(QStringLiteral("/run/udev/control"));
}

} // namespace orvel
