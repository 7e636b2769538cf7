// The real utility's wiring, with the virtual Orvel standing in for the hardware and a local
// HTTPS host for the maker's: what the end-to-end tests script and check.
#pragma once

#include "core/updater_core.h"
#include "platform/run_lock.h"
#include "platform/services.h"
#include "quick_test_setup.h"
#include "test_host.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace orvel::test {

// Prints every line, as the utility does, and keeps it for the test.
class TeeConsole final : public Console {
public:
    void print(const QString& line) override;
    QStringList lines;
};

// Real timers, optionally sped up: only for cases where the bootloader wait would be slow.
class ScaledClock final : public Clock {
public:
    double scale = 1.0;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

class E2eBackend : public QuickTestBackend {
    Q_OBJECT
    Q_PROPERTY(QStringList consoleLines READ consoleLines)
    Q_PROPERTY(QString stateDir READ stateDir CONSTANT)
    Q_PROPERTY(bool ready READ ready CONSTANT)
    Q_PROPERTY(QString failure READ failure CONSTANT)

public:
    explicit E2eBackend(QObject* parent = nullptr);
    ~E2eBackend() override;

    // Fresh holders, device state and host answers for each QML test file.
    void restart() override;

    // Between test functions: a device in normal mode, default host answers, real time,
    // the holders back at their initial values.
    Q_INVOKABLE void reset();

    // The virtual Orvel's state files; "DEVICE/NAME" for a further device's.
    Q_INVOKABLE void setState(const QString& name, const QString& value);
    // A further device, listed in `devices` (its folder made): kind "orvel" or "foreign".
    Q_INVOKABLE void addDevice(const QString& name, const QString& kind);
    // The firmware served as it is by default again (after setFirmwareStatus and the like).
    Q_INVOKABLE void serveFirmware();
    Q_INVOKABLE void removeState(const QString& name);
    Q_INVOKABLE QString state(const QString& name) const;
    // True when the flash holds the served firmware (without its DFU suffix) at its start.
    Q_INVOKABLE bool flashHoldsFirmware() const;
    // True when the flash holds the firmware file at url (without its DFU suffix) at its start.
    Q_INVOKABLE bool flashHolds(const QUrl& url) const;
    // Writes whole Orvel firmware of the owner's, other than the served one, into the test's
    // folder; a seed makes different firmware. Returns its URL.
    Q_INVOKABLE QUrl writeFirmwareFile(const QString& name, int seed) const;
    // Lets the bootloader wait run faster (1.0 = real time).
    Q_INVOKABLE void setTimeScale(double scale) { m_clock.scale = scale; }
    // True while no firmware was written: the flash was never touched since reset().
    Q_INVOKABLE bool flashUntouched() const;
    // While held, the host answers the firmware's request only once it is let go: the run
    // stays in its preparing view meanwhile.
    Q_INVOKABLE void holdFirmware(bool hold);
    // Serves the firmware path with this HTTP status instead.
    Q_INVOKABLE void setFirmwareStatus(int status);
    // Serves something that is not whole Orvel firmware from the firmware path, as a broken
    // or hostile host would: "cut-without-length", "short-length", "html", "no-suffix",
    // "other-device".
    Q_INVOKABLE bool serveBadFirmware(const QString& kind);
    Q_INVOKABLE void clearConsole() { m_console.lines.clear(); }
    // The wait for the silent-tool hint, in milliseconds (the product waits 30 s).
    Q_INVOKABLE void setSilenceLimit(int ms);
    // Running flashing tools started from this test's temporary directory.
    Q_INVOKABLE int toolProcesses() const;
    // The run log file's text and permission bits ("600"); empty when there is none.
    Q_INVOKABLE QString runLogText() const;
    Q_INVOKABLE QString runLogMode() const;

    QStringList consoleLines() const { return m_console.lines; }
    QString stateDir() const { return m_device.path(); }
    bool ready() const { return m_host && m_host->isReady(); }
    QString failure() const { return m_host ? m_host->failure() : QString(); }

private:
    QTemporaryDir m_device;
    QTemporaryDir m_temp;
    TeeConsole m_console;
    ScaledClock m_clock;
    std::unique_ptr<TempDirLookup> m_tempDir;
    // The test's own lock folder: tests that run side by side all have an Orvel at 1-1.
    std::unique_ptr<RunLocks> m_runLocks;
    Services m_services;
    std::unique_ptr<TestHttpsHost> m_host;
    std::unique_ptr<WebHostOverride> m_webHost;
    std::unique_ptr<UpdaterCore> m_core;
};

} // namespace orvel::test
