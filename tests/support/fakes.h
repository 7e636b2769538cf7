// Fakes behind the platform seams, and a guard that installs them for one test.
#pragma once

#include "core/update_status.h"
#include "platform/services.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace orvel::test {

class CapturingConsole final : public Console {
public:
    void print(const QString& line) override { lines.append(line); }
    QStringList lines;
};

struct FakePort {
    QByteArray name;
    std::optional<QByteArray> product;
    std::optional<QByteArray> manufacturer;
    std::optional<QByteArray> serial;
    int lookupRc = sp::Ok; // what sp_get_port_by_name answers for this name
    int lookupErrno = 0;
};

// Serial ports by name, with a log of every call the bootloader entry makes.
class FakeSerialPorts final : public SerialPorts {
public:
    QList<FakePort> ports;
    int listRc = sp::Ok;
    int listErrno = 0;
    // A call (by its log name, e.g. "set_config") that fails with this rc and errno.
    QString failingCall;
    int failingRc = sp::ErrFail;
    int failingErrno = 0;
    QStringList calls;
    int openPorts = 0; // ports opened and not closed

    int livePortRecords() const { return int(m_records.size()); }
    int liveConfigs() const { return int(m_configs.size()); }

    int listPorts(QList<QByteArray>* names) override;
    int portByName(const QByteArray& name, SpPort** port) override;
    void freePort(SpPort* port) override;
    const char* usbProduct(SpPort* port) override;
    const char* usbManufacturer(SpPort* port) override;
    const char* usbSerial(SpPort* port) override;
    int open(SpPort* port, int mode) override;
    int close(SpPort* port) override;
    int newConfig(SpConfig** config) override;
    void freeConfig(SpConfig* config) override;
    int getConfig(SpPort* port, SpConfig* config) override;
    int setConfigBaudrate(SpConfig* config, int baudrate) override;
    int setConfigRts(SpConfig* config, int rts) override;
    int setConfigDtr(SpConfig* config, int dtr) override;
    int setConfigBits(SpConfig* config, int bits) override;
    int setConfigStopbits(SpConfig* config, int stopbits) override;
    int setConfig(SpPort* port, const SpConfig* config) override;
    int lastErrorCode() override { return m_errno; }
    QString lastErrorMessage() override;

private:
    struct Record {
        FakePort entry;
        bool open = false;
    };
    struct Config {
        int baud = -1, rts = -1, dtr = -1, bits = -1, stop = -1;
    };
    int record(const QString& call, int okRc = sp::Ok);
    Record* recordOf(SpPort* port);
    Config* configOf(const SpConfig* config);

    std::map<SpPort*, std::unique_ptr<Record>> m_records;
    std::map<const SpConfig*, std::unique_ptr<Config>> m_configs;
    int m_errno = 0;
};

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

UsbDeviceRecord usbDevice(uint16_t vendor, uint16_t product);
UsbDeviceRecord orvelBootloader();

// Records each requested wait and lets the event loop turn once instead of waiting.
class FakeClock final : public Clock {
public:
    QList<std::chrono::milliseconds> sleeps;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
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

// A fake for every seam, bundled in `services` for the core, with the console installed for
// the object's lifetime (the previous one comes back afterwards). Tests reach into the public
// members to script them; no HTTP client: tests that fetch hand in a real one.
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
    std::unique_ptr<FixedTempDir> tempDir;
    Services services;

private:
    Console* m_previousConsole = nullptr;
};

} // namespace orvel::test

namespace orvel {
// Readable values in test failure messages.
inline char* toString(ErrorType type) { return qstrdup(qPrintable(errorTypeText(type))); }
inline char* toString(const UpdateError& error) {
    return qstrdup(qPrintable(QStringLiteral("(%1, %2)").arg(error.errorCode()).arg(errorTypeText(error.errorType()))));
}
inline char* toString(const UpdateStatus& status) {
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, %3, %4}")
                                  .arg(status.error().errorCode())
                                  .arg(errorTypeText(status.error().errorType()))
                                  .arg(status.progress())
                                  .arg(status.stage() ? stageText(*status.stage()) : QStringLiteral("<none>"))));
}
} // namespace orvel
