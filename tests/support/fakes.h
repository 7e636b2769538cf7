// Fakes behind the platform seams, and a guard that installs them for one test.
#pragma once

#include "core/state_relay.h"
#include "core/update_status.h"
#include "platform/services.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace orvel::test {

class CapturingConsole final : public Console {
public:
    void print(const QString& line) override { lines.append(line); }
    QStringList lines;
};

// Serial ports as a scan reads them, with scripted failures and a log of every line call.
class FakeSerialPorts final : public SerialPorts {
public:
    QList<SerialPortInfo> ports;
    // Calls that fail ("list", "open" or "configure"), with the system error code each fails
    // with; 0 is a failure without one.
    QHash<QString, int> failures;
    // "open NAME", "configure baud=1200 rts=1 dtr=0 bits=8 stop=1", "close NAME"; listings
    // are counted instead.
    QStringList calls;
    int lists = 0;
    int openLines = 0; // opened and not closed

    // The ports listed, each without its usbPath, which usbPath(name) gives as listed here.
    QList<SerialPortInfo> listPorts() override;
    std::optional<QString> usbPath(const QByteArray& name) override;
    std::optional<uint16_t> usbRelease(const QByteArray& name) override;
    std::unique_ptr<SerialLine> open(const QByteArray& name) override;
    // The USB release of each port's device, by name; a port not named has none.
    QHash<QByteArray, uint16_t> releases;
    // The ports whose release was asked for, in order.
    QList<QByteArray> releaseLookups;
    // The ports whose usbPath was asked for, in order.
    QList<QByteArray> pathLookups;

    // The failure scripted for this call, thrown when it carries a code; false when none is.
    bool fails(const QString& call) const;
};

// A port with any USB strings (none: the port lacks the string).
SerialPortInfo serialPort(const QByteArray& name, std::optional<QString> product = std::nullopt,
                          std::optional<QString> manufacturer = std::nullopt,
                          std::optional<QString> serialNumber = std::nullopt);
// The Orvel's serial port, as the system lists it: product "Orvel" by "Brindle Ltd", with this
// serial number (none: the device gives none). The one record of it the tests share, the QML
// tests through TestBackend.orvelPort.
SerialPortInfo orvelSerialPort(const QByteArray& name,
                               std::optional<QString> serialNumber = QStringLiteral("SN1"),
                               std::optional<QString> usbPath = std::nullopt);

// USB listings in turn: each probe takes the next listing, the last one repeats.
// Each listing answers one call (the last one repeats); `unavailable`: the library cannot
// start, every call answers no devices and is not counted.
class FakeUsbBus final : public UsbBus {
public:
    bool unavailable = false;
    QList<QList<UsbDeviceRecord>> listings;
    int lists = 0;

    QList<UsbDeviceRecord> listDevices() override;
};

UsbDeviceRecord usbDevice(uint16_t vendor, uint16_t product, const QString& path = {});
// The Orvel's bootloader IDs, which another board on the same chip shares.
UsbDeviceRecord orvelBootloader(const QString& path = {});

// Records each requested wait and lets the event loop turn once instead of waiting.
class FakeClock final : public Clock {
public:
    QList<std::chrono::milliseconds> sleeps;
    // Called as each wait begins, before it ends.
    std::function<void(std::chrono::milliseconds)> onSleep;
    // From when it is set, waits end only with the clock, at the test's end.
    bool stalled = false;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    // Ends the waits still stalled, so that nothing is left suspended on a clock that is gone.
    ~FakeClock() override;

private:
    StateRelay m_release;
};

class FakeAssets final : public Assets {
public:
    QHash<QString, QByteArray> files;
    std::optional<QByteArray> load(const QString& name) override;
};

class FakeUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    bool answer = true;
    QCoro::Task<bool> open(const QUrl& url) override;
};

// Answers every download with a scripted status; on complete it writes the body to the
// task's path as the real downloader would.
class FakeDownloader final : public Downloader {
public:
    DownloadStatus status = DownloadStatus::complete;
    QByteArray body = QByteArray("firmware");
    QString failureReason = QStringLiteral("HTTP status 503");
    int downloads = 0;
    QCoro::Task<DownloadResult> download(DownloadTask task) override;
};

// A fake flashing tool: a shell script that acts out the tool's three steps on a flash of its
// own, kept beside it ($0.flash). The write (-D FILE) keeps FILE's body (without its 16-byte
// suffix) as the flash, and a copy of FILE at keepInput when given, then runs `write`, a shell
// fragment: what the tool prints and how it ends. The read-back (-U OUT) runs `readBack` when
// given, else copies the flash into OUT. The leave step succeeds. Each step appends its
// arguments to $0.args, one a line, and a line "--" after them. In the fragments, $last is the
// step's last argument.
QByteArray fakeTool(const QByteArray& write, const QString& keepInput = {},
                    const QByteArray& readBack = {});

// Records what the engine asks of the system's sleep and shutdown.
class FakeSleepInhibitor final : public SleepInhibitor {
public:
    QStringList calls; // "take WHY", "release"
    int held = 0;
    QCoro::Task<> take(QString why) override;
    void release() override;
};

// A fake for every seam, bundled in `services` for the core, with the console installed for
// the object's lifetime (the previous one comes back afterwards). Tests reach into the public
// members to script them; no HTTP client: tests that fetch hand in a real one.
// Device events on demand; start() fails when told to, as without udevd.
class FakeDeviceEventSource final : public DeviceEventSource {
public:
    bool unavailable = false;
    int starts = 0;
    bool start() override {
        ++starts;
        return !unavailable;
    }
    // One burst of `count` events, all at once.
    void burst(int count) {
        for (int i = 0; i < count; ++i)
            emit deviceEvent();
    }
};

class FakeServices {
public:
    explicit FakeServices(const QString& tempDir = QString());
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    CapturingConsole console;
    FakeSerialPorts serial;
    FakeUsbBus usb;
    FakeClock clock;
    FakeAssets assets;
    FakeUrlOpener urlOpener;
    FakeDownloader downloader;
    FakeDeviceEventSource deviceEvents;
    std::unique_ptr<FixedTempDir> tempDir;
    FakeSleepInhibitor inhibitor;

private:
    // The update lock is the real one, in a folder of this object's own.
    QTemporaryDir m_lockDir;

public:
    FileRunLocks runLocks;
    Services services;

private:
    Console* m_previousConsole = nullptr;
};

} // namespace orvel::test

namespace orvel {
// Readable values in test failure messages.
inline char* toString(ErrorType type) {
    return qstrdup(qPrintable(errorTypeText(type)));
}
inline char* toString(const UpdateError& error) {
    return qstrdup(qPrintable(
        QStringLiteral("(%1, %2)").arg(error.errorCode()).arg(errorTypeText(error.errorType()))));
}
inline char* toString(const UpdateStatus& status) {
    return qstrdup(qPrintable(
        QStringLiteral("{%1, %2, %3, %4}")
            .arg(status.error().errorCode())
            .arg(errorTypeText(status.error().errorType()))
            .arg(status.progress())
            .arg(status.stage() ? stageText(*status.stage()) : QStringLiteral("<none>"))));
}
} // namespace orvel
