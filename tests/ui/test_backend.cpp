/*
 * Turns plain values from QML tests into scripted behaviour of the fakes an UpdaterCore runs on:
 * ports, USB listings, download results, the flashing tool, errno failures. Setters change the
 * fakes or the engine's status directly, and the tests then read back the calls, console text,
 * opened URLs and files that result. Release notes take another path, through a real HTTP client
 * to a local host. restart() builds new fakes and a new core, while reset() puts the existing ones
 * back to a starting state. The core runs on services the fakes own, so it has to go before them.
 */
#include "test_backend.h"

#include "await.h"
#include "core/release_notes.h"
#include "engine_status.h"
#include "platform/tls.h"

#include "platform/run_log.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <sys/stat.h>

namespace orvel::test {

TestBackend::TestBackend(QObject* parent) : QuickTestBackend(parent) {
    // The run log goes to the test's own folder, never the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
    // Comes after the variable is set, so the first core is already built with the redirected
    // state folder.
    restart();
}

// Users go before what they use: the core before the fakes' services, the host override before the
// host it was made from.
TestBackend::~TestBackend() {
    m_core.reset();
    m_webHost.reset();
    m_host.reset();
    m_fakes.reset();
}

// m_host survives a restart, so its certificates need not be added again; without an override
// nothing is directed to it until serveReleaseNotes() runs. The new fakes work in the same
// temporary folder, so files written there earlier remain.
void TestBackend::restart() {
    m_core.reset();
    m_webHost.reset();
    m_fakes.reset();
    m_fakes = std::make_unique<FakeServices>(m_dir.path());
    // The default tool prints one finished progress bar and exits with 0. The doubled percent sign
    // is for the shell's printf, which prints it as a single one.
    m_fakes->assets.files[QStringLiteral("assets/util/dfu-util-linux")] =
        fakeTool("printf 'Download\\t[====] 100%%\\n'\nexit 0");
    m_core = std::make_unique<UpdaterCore>(m_fakes->services);
}

namespace {
// Keeps a missing key apart from an empty value: without the key the result is nullopt, while a
// key holding "" gives a present, empty string.
std::optional<QString> stringOf(const QVariantMap& map, const char* key) {
    if (!map.contains(QLatin1String(key)))
        return std::nullopt;
    return map.value(QLatin1String(key)).toString();
}

// Splits at '@' first, then at ':', reading both ids as hexadecimal. "0483:df11@2-1" becomes
// 0x0483, 0xdf11 and path "2-1"; without an '@' the path is an empty string. Text that isn't
// hexadecimal turns into 0 without an error.
UsbDeviceRecord recordOf(const QString& entry) {
    const QString ids = entry.section('@', 0, 0);
    return usbDevice(uint16_t(ids.section(':', 0, 0).toUInt(nullptr, 16)),
                     uint16_t(ids.section(':', 1, 1).toUInt(nullptr, 16)),
                     entry.section('@', 1, 1));
}
} // namespace

// Replaces the whole list, so an empty one unplugs everything.
void TestBackend::setPorts(const QVariantList& ports) {
    m_fakes->serial.ports.clear();
    for (const QVariant& entry : ports) {
        const QVariantMap map = entry.toMap();
        SerialPortInfo port = serialPort(map.value(QStringLiteral("name")).toString().toUtf8(),
                                         stringOf(map, "product"), stringOf(map, "manufacturer"),
                                         stringOf(map, "serial"));
        port.usbPath = stringOf(map, "path");
        m_fakes->serial.ports.append(std::move(port));
    }
}

// Failures are kept by operation name. "list" and the "open" of setOpenErrno() are separate
// entries, so both can be set at once.
void TestBackend::setListErrno(int code) {
    if (code == 0)
        m_fakes->serial.failures.remove(QStringLiteral("list"));
    else
        m_fakes->serial.failures.insert(QStringLiteral("list"), code);
}

QVariantMap TestBackend::orvelPort(const QString& name, const QVariant& serial) const {
    // QML's undefined arrives as an invalid QVariant and its null as a null one; both mean no
    // serial number. An empty string is neither, and is passed on as a serial.
    const bool none = !serial.isValid() || serial.isNull();
    const SerialPortInfo port = orvelSerialPort(
        name.toUtf8(), none ? std::nullopt : std::optional<QString>(serial.toString()));
    QVariantMap map{{QStringLiteral("name"), QString::fromUtf8(port.name)}};
    // Absent strings leave their key out rather than storing "", because setPorts() takes a
    // missing key as a string the port lacks.
    if (port.product)
        map.insert(QStringLiteral("product"), *port.product);
    if (port.manufacturer)
        map.insert(QStringLiteral("manufacturer"), *port.manufacturer);
    if (port.serialNumber)
        map.insert(QStringLiteral("serial"), *port.serialNumber);
    return map;
}

// [["0483:df11"], []] scripts a device that is there at the first probe and gone from the second
// on. The probe counter is not touched here, so usbProbes() goes on from its earlier value.
void TestBackend::setUsbListings(const QVariantList& listings) {
    m_fakes->usb.listings.clear();
    for (const QVariant& listing : listings) {
        QList<UsbDeviceRecord> records;
        for (const QVariant& ids : listing.toList())
            records.append(recordOf(ids.toString()));
        m_fakes->usb.listings.append(records);
    }
}

// Any unrecognised word, a misspelt one included, falls through to failed.
void TestBackend::setDownload(const QString& status) {
    m_fakes->downloader.status = status == QLatin1String("complete")   ? DownloadStatus::complete
                                 : status == QLatin1String("notFound") ? DownloadStatus::notFound
                                 : status == QLatin1String("cannotSave")
                                     ? DownloadStatus::cannotSave
                                     : DownloadStatus::failed;
}

void TestBackend::setTool(const QString& script) {
    // The script is the tool's write; its read-back and leave act as a device's would.
    QByteArray write = script.toUtf8();
    // The marker line is 10 bytes long, newline included, and is cut off because fakeTool() is
    // given a script's body.
    if (write.startsWith("#!/bin/sh\n"))
        write = write.mid(10);
    m_fakes->assets.files[QStringLiteral("assets/util/dfu-util-linux")] = fakeTool(write);
}

void TestBackend::setStatus(qint64 code, int type, double progress, const QVariant& stage) {
    std::optional<Stage> known;
    // Stage is optional instead of using 0 for "none", so a stage numbered 0 can still be passed.
    // Neither the stage nor the error type is checked against its enum's range.
    if (stage.isValid() && !stage.isNull())
        known = Stage(stage.toInt());
    test::EngineStatus::set(m_core->updateEngine(),
                            {UpdateError(code, ErrorType(type)), progress, known});
}

bool TestBackend::serveReleaseNotes(int status, const QString& body, const QString& contentType) {
    // The host is made on first use and kept for later calls, which change just the route. Its
    // certificates are added together with it, since the client must trust them before it connects
    // over HTTPS.
    if (!m_host) {
        m_host = std::make_unique<TestHttpsHost>();
        if (!m_host->isReady())
            return false;
        addTrustedCaCertificates(m_host->caCertificates());
    }
    // The old override restores the built-in host when it goes: drop it before the new one.
    m_webHost.reset();
    m_webHost = std::make_unique<WebHostOverride>(*m_host);
    // The services belong to the current core, so the real client has to be put in again after
    // restart().
    m_core->services().http = &m_http;
    QJsonObject route{{QStringLiteral("status"), status}, {QStringLiteral("body_text"), body}};
    // An empty type asks the host to leave the header out, which differs from sending it with an
    // empty value.
    if (contentType.isEmpty())
        route.insert(QStringLiteral("omit_content_type"), true);
    else
        route.insert(QStringLiteral("headers"),
                     QJsonObject{{QStringLiteral("Content-Type"), contentType}});
    m_host->setRoute(QStringLiteral("/files/firmware/Orvel_fw_releasenotes.txt"), route);
    return true;
}

// An exception ends up as a warning and false, the same result as a fetch that replaced nothing;
// the log tells the two apart.
bool TestBackend::fetchReleaseNotes() {
    try {
        return run(m_core->releaseNotes().getReleaseNotes());
    } catch (const std::exception& e) {
        qWarning("release notes fetch failed: %s", e.what());
        return false;
    }
}

void TestBackend::stopReleaseNotesHost() {
    // Dropped by hand before the assignment below, which would otherwise construct the new
    // override while the old one still stood, and the old one's restore would then undo it.
    m_webHost.reset();
    m_host.reset();
    m_webHost = std::make_unique<WebHostOverride>(unusedLocalAuthority());
    m_core->services().http = &m_http;
}

void TestBackend::setCannotSave(const QString& directory) {
    test::EngineStatus::set(m_core->updateEngine(),
                            {UpdateError(1, ErrorType::CannotSave, directory), 0.0, std::nullopt});
}

void TestBackend::holdUpdateLock() {
    // A lock of its own on the same file: as another process's, it keeps this one's runs out.
    FileRunLocks other(QFileInfo(m_fakes->runLocks.lockPath()).path());
    RunLockResult taken = other.take(QStringLiteral("command line"), QString());
    // The lock lasts as long as the held object, so it is moved into a member. When the lock
    // cannot be taken, m_otherRun stays as it was.
    if (auto* held = std::get_if<std::unique_ptr<HeldRunLock>>(&taken))
        m_otherRun = std::move(*held);
}

qint64 TestBackend::processId() const {
    return QCoreApplication::applicationPid();
}

void TestBackend::setSilenceLimit(int ms) {
    m_core->updateEngine().setSilenceLimit(std::chrono::milliseconds(ms));
}

void TestBackend::setOpenErrno(int code) {
    if (code != 0)
        m_fakes->serial.failures[QStringLiteral("open")] = code;
    else
        m_fakes->serial.failures.remove(QStringLiteral("open"));
}

QString TestBackend::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

QString TestBackend::runLogFileText() const {
    QFile file(RunLog::defaultPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TestBackend::runLogFileMode() const {
    return fileMode(RunLog::defaultPath());
}

void TestBackend::clearConsole() {
    m_fakes->console.lines.clear();
}

// Keeps the same core and fakes, unlike restart(), and leaves the release notes host and its
// override in place.
void TestBackend::reset() {
    m_otherRun.reset();
    m_fakes->serial.ports.clear();
    m_fakes->usb.listings.clear();
    m_fakes->usb.lists = 0;
    m_fakes->downloader.status = DownloadStatus::complete;
    m_fakes->downloader.downloads = 0;
    m_fakes->urlOpener.opened.clear();
    m_fakes->serial.failures.clear();
    m_fakes->serial.calls.clear();
    m_fakes->assets.files[QStringLiteral("assets/util/dfu-util-linux")] =
        fakeTool("printf 'Download\\t[====] 100%%\\n'\nexit 0");
    m_core->updateEngine().setSilenceLimit(UpdateEngine::kSilenceLimit);
    resetCore(*m_core);
    // No run before: nothing pinned.
    m_core->updateEngine().setDevicePath(std::nullopt);
    // Cleared last, so that lines printed by the steps above don't show up in the next case.
    m_fakes->console.lines.clear();
}

QUrl TestBackend::writeFirmwareFile(const QString& name, const QString& kind) const {
    QByteArray payload;
    // A fixed pattern, the same on each call: 5, 18, 31 and so on, wrapping at 256, so byte 20 is
    // 265 - 256 = 9. Lost or shifted data therefore shows in a comparison.
    for (int i = 0; i < 5000; ++i)
        payload.append(char(i * 13 + 5));
    QByteArray bytes = kind == QLatin1String("another device") ? dfuImage(payload, 0x1234, 0x5678)
                                                               : dfuImage(payload);
    // Cuts the end of the finished image, so its beginning still reads as a whole file's would.
    if (kind == QLatin1String("truncated"))
        bytes.chop(100);
    // A name may put the file in a folder of its own.
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Whatever an earlier case left under that name goes first.
    QFile::remove(path);
    // QFile::remove() does not delete a folder, so one left by the "folder" kind needs this second
    // call.
    QDir(path).removeRecursively();
    // What is not a plain file: a FIFO nobody writes (opening it would wait for ever), a folder.
    if (kind == QLatin1String("fifo")) {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qWarning("cannot make the FIFO %s", qPrintable(path));
        return QUrl::fromLocalFile(path);
    }
    if (kind == QLatin1String("folder")) {
        QDir().mkpath(path);
        return QUrl::fromLocalFile(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
}

// False also when either file cannot be opened, such as when the tool has not run and there is no
// copy yet.
bool TestBackend::toolWrote(const QUrl& file) const {
    QFile given(file.toLocalFile());
    QFile written(m_dir.filePath(QStringLiteral("dfu-util-linux.written")));
    return given.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly) &&
           given.readAll() == written.readAll();
}

void TestBackend::setToolThatKeepsItsInput() {
    m_fakes->assets.files[QStringLiteral("assets/util/dfu-util-linux")] =
        fakeTool("printf 'Download\\t[====] 100%%\\n'",
                 m_dir.filePath(QStringLiteral("dfu-util-linux.written")));
    // Removes the copy from an earlier run, which toolWrote() could otherwise match although the
    // new tool was never started.
    QFile::remove(m_dir.filePath(QStringLiteral("dfu-util-linux.written")));
}

QStringList TestBackend::openedUrls() const {
    QStringList urls;
    for (const QUrl& url : m_fakes->urlOpener.opened)
        urls.append(url.toString());
    return urls;
}

} // namespace orvel::test
