// The devices a workbench sees, and the watch that tells their arrivals and departures: what
// the command line's --list --json and --list --watch show.
#pragma once

#include "platform/services.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

namespace orvel {

// An Orvel on its serial port, or a board in its bootloader with the Orvel's bootloader IDs
// (which other boards on the same chip share).
struct FoundDevice {
    bool bootloader = false;
    QString port; // the serial port's name; empty for a bootloader
    std::optional<QString> serial;
    std::optional<QString> usbPath;

    // What tells one from another across scans: the port, or a bootloader's USB port path.
    QString key() const;
    bool operator==(const FoundDevice&) const = default;
};

// The Orvel serial ports in the system's order, then each bootloader on USB.
QList<FoundDevice> findDevices(const Services& services);

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    // Without device events, how often the watch looks.
    static constexpr std::chrono::milliseconds kRescanInterval{1000};
    // A burst of events ends when none has come for this long; then one rescan.
    static constexpr std::chrono::milliseconds kQuietTime{200};

    // The services must outlive the watch.
    explicit DeviceWatch(const Services& services, QObject* parent = nullptr);
    DeviceWatch(Services&&, QObject* = nullptr) = delete;

    // Scans now (everything found arrives), then after every burst of the services' device
    // events, or every second where there are none.
    void start();
    int scans() const { return m_scans; }

signals:
    void arrived(const orvel::FoundDevice& device);
    void departed(const orvel::FoundDevice& device);
    // A scan ended, after its arrivals and departures.
    void scanned();

private:
    void rescan();

    const Services& m_services;
    QList<FoundDevice> m_devices;
    QTimer m_timer;
    int m_scans = 0;
};

} // namespace orvel
