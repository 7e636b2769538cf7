/*
 * Answers the core's calls to the outside world from values a test sets beforehand, and logs those
 * calls for the test to check afterwards. Serial calls are recorded before any scripted failure
 * applies, so a failed attempt still shows in the log. The coroutines start at once in their
 * caller; the clock and the downloader then suspend until the event loop turns, so they finish
 * only while a loop runs. FakeServices owns the fakes and hands out raw pointers to them, so it
 * has to outlive whatever uses its bundle.
 */
#include "fakes.h"

#include "platform/failures.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QSaveFile>

namespace orvel::test {

// Has three outcomes: no entry gives false, code 0 gives true and leaves the caller to return its
// own empty answer, and any other code leaves by exception.
bool FakeSerialPorts::fails(const QString& call) const {
    const auto found = failures.constFind(call);
    if (found == failures.constEnd())
        return false;
    if (*found != 0)
        throw SerialPortError(*found, QStringLiteral("fake error %1").arg(*found));
    return true;
}

QList<SerialPortInfo> FakeSerialPorts::listPorts() {
    ++lists;
    if (fails(QStringLiteral("list")))
        return {};
    // Works on a copy: clearing the paths in `ports` itself would leave usbPath() nothing to give.
    QList<SerialPortInfo> listed = ports;
    for (SerialPortInfo& port : listed)
        port.usbPath.reset();
    return listed;
}

std::optional<QString> FakeSerialPorts::usbPath(const QByteArray& name) {
    // Logged before the search, so a lookup of an unlisted name counts too; that name and a listed
    // port without a path both give nullopt.
    pathLookups.append(name);
    for (const SerialPortInfo& port : ports) {
        if (port.name == name)
            return port.usbPath;
    }
    return std::nullopt;
}

std::optional<uint16_t> FakeSerialPorts::usbRelease(const QByteArray& name) {
    releaseLookups.append(name);
    const auto found = releases.constFind(name);
    return found == releases.constEnd() ? std::nullopt : std::optional<uint16_t>(*found);
}

namespace {
class FakeSerialLine final : public SerialLine {
public:
    FakeSerialLine(FakeSerialPorts& ports, QByteArray name)
        : m_ports(ports), m_name(std::move(name)) {
        ++m_ports.openLines;
    }
    // Closing here covers a line dropped without close(), for example when an exception unwinds
    // its owner.
    ~FakeSerialLine() override { close(); }

    void configure(const LineSettings& s) override {
        m_ports.calls.append(QStringLiteral("configure baud=%1 rts=%2 dtr=%3 bits=%4 stop=%5")
                                 .arg(s.baudRate)
                                 .arg(int(s.rts))
                                 .arg(int(s.dtr))
                                 .arg(s.dataBits)
                                 .arg(s.stopBits));
        m_ports.fails(QStringLiteral("configure"));
    }

    void close() override {
        // Makes a second close harmless: an explicit close() followed by the destructor lowers
        // openLines and logs "close" once.
        if (!m_open)
            return;
        m_open = false;
        --m_ports.openLines;
        m_ports.calls.append(QStringLiteral("close ") + QString::fromUtf8(m_name));
    }

private:
    // A reference, used again on closing, so the ports object must outlive each line it opened.
    FakeSerialPorts& m_ports;
    QByteArray m_name;
    bool m_open = true;
};
} // namespace

std::unique_ptr<SerialLine> FakeSerialPorts::open(const QByteArray& name) {
    calls.append(QStringLiteral("open ") + QString::fromUtf8(name));
    // A failed open creates no line, so the log holds "open NAME" without a matching "close" and
    // openLines stays as it was.
    if (fails(QStringLiteral("open")))
        return nullptr;
    return std::make_unique<FakeSerialLine>(*this, name);
}

SerialPortInfo serialPort(const QByteArray& name, std::optional<QString> product,
                          std::optional<QString> manufacturer,
                          std::optional<QString> serialNumber) {
    return SerialPortInfo{name, std::move(product), std::move(manufacturer),
                          std::move(serialNumber), std::nullopt};
}

SerialPortInfo orvelSerialPort(const QByteArray& name, std::optional<QString> serialNumber,
                               std::optional<QString> usbPath) {
    SerialPortInfo port = serialPort(name, QStringLiteral("Orvel"), QStringLiteral("Brindle Ltd"),
                                     std::move(serialNumber));
    port.usbPath = std::move(usbPath);
    return port;
}

QList<UsbDeviceRecord> FakeUsbBus::listDevices() {
    if (unavailable)
        return {};
    const int index = lists++;
    if (listings.isEmpty())
        return {};
    // With two listings, calls 0, 1, 2 and 3 take entries 0, 1, 1 and 1.
    return listings.at(qMin(index, int(listings.size()) - 1));
}

UsbDeviceRecord usbDevice(uint16_t vendor, uint16_t product, const QString& path) {
    return UsbDeviceRecord{QStringLiteral("7"), vendor, product, 1, path};
}

UsbDeviceRecord orvelBootloader(const QString& path) {
    return usbDevice(0x0483, 0xDF11, path);
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration) {
    sleeps.append(duration);
    // Runs before `stalled` is read, so the callback can still stall this very wait by setting it.
    if (onSleep)
        onSleep(duration);
    if (stalled)
        co_await nextChange(m_release);
    else
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

FakeClock::~FakeClock() {
    // The waits resume from the event loop: once released, and for those of no length yet to
    // fire, one more turn of it ends them.
    emit m_release.changed();
    QCoreApplication::processEvents();
}

std::optional<QByteArray> FakeAssets::load(const QString& name) {
    const auto found = files.constFind(name);
    if (found == files.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<bool> FakeUrlOpener::open(const QUrl& url) {
    opened.append(url);
    co_return answer;
}

QCoro::Task<DownloadResult> FakeDownloader::download(DownloadTask task) {
    ++downloads;
    // Status and body are read after this suspension, so a test may still change them once the
    // call has returned; the count above has already risen.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (status == DownloadStatus::complete) {
        QSaveFile file(downloadFilePath(task));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(body);
            file.commit();
        }
    }
    const QString reason = status == DownloadStatus::complete ? QString() : failureReason;
    co_return DownloadResult{status, task, reason, {}};
}

// The `case` pads the arguments with spaces so that an option matches only as a whole word, in any
// position. The -D branch falls out of the `case` to `write` at the end, and so does a `readBack`
// fragment that does not exit itself. The default read-back refuses an existing output file with
// exit code 73. For a 100-byte FILE the flash gets the first 84 bytes, while the copy at keepInput
// has all 100. That path sits in single quotes, so it may hold spaces but no single quote.
QByteArray fakeTool(const QByteArray& write, const QString& keepInput, const QByteArray& readBack) {
    const QByteArray keep = keepInput.isEmpty()
                                ? QByteArray()
                                : "cp \"$last\" '" + QFile::encodeName(keepInput) + "'\n";
    return "#!/bin/sh\n"
           "{ printf '%s\\n' \"$@\"; echo --; } >> \"$0.args\"\n"
           "for last; do :; done\n"
           "case \" $* \" in\n"
           "*\" -U \"*)\n" +
           (readBack.isEmpty()
                ? QByteArray("[ -e \"$last\" ] && exit 73\ncp \"$0.flash\" \"$last\"\nexit 0\n")
                : readBack + "\n") +
           ";;\n"
           "*\" -D \"*) head -c -16 \"$last\" > \"$0.flash\"\n" +
           keep +
           ";;\n"
           "*) exit 0 ;;\n"
           "esac\n" +
           write + "\n";
}

QCoro::Task<> FakeSleepInhibitor::take(QString why) {
    calls.append(QStringLiteral("take ") + why);
    // A balance rather than a flag: 0 means takes and releases match, and a release without a take
    // gives -1.
    ++held;
    co_return;
}

void FakeSleepInhibitor::release() {
    calls.append(QStringLiteral("release"));
    --held;
}

// runLocks can use the folder's path here because m_lockDir is declared before it and is therefore
// built first.
FakeServices::FakeServices(const QString& tempDirPath) : runLocks(m_lockDir.path()) {
    // Must come before the bundle is filled, which copies the bare pointer; with an empty path
    // that pointer stays null.
    if (!tempDirPath.isEmpty())
        tempDir = std::make_unique<FixedTempDir>(tempDirPath);
    services = Services{.console = &console,
                        .serial = &serial,
                        .usb = &usb,
                        .clock = &clock,
                        .downloader = &downloader,
                        .assets = &assets,
                        .tempDir = tempDir.get(),
                        .urlOpener = &urlOpener,
                        .deviceEvents = &deviceEvents,
                        .runLocks = &runLocks,
                        .inhibitor = &inhibitor};
    m_previousConsole = installConsole(&console);
}

FakeServices::~FakeServices() {
    // Runs before the members are destroyed, so the installed console never points at a dead one.
    // Nested instances must end in reverse order for each to restore the right console.
    installConsole(m_previousConsole);
}

} // namespace orvel::test
