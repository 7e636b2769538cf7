/*
 * Drives the real updater core against a simulated device and a local HTTPS host, and reads back
 * what a run left behind. The device is a folder of small files: tests write them to script its
 * behaviour, and the checks read its flash image from there. The host answers by routes, which the
 * firmware methods swap for delayed, failing or damaged replies. The constructor makes the
 * services but no core, so restart() has to come before reset() or setSilenceLimit(), which use
 * the core without checking for it.
 */
#include "e2e_backend.h"

#include "app/wiring.h"
#include "platform/run_log.h"
#include "platform/tls.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>

namespace orvel::test {

// Flushed line by line, because stdout is block-buffered when it goes to a pipe.
void TeeConsole::print(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
    lines.append(line);
}

// The scale is read when the sleep begins, so changing it leaves a running wait alone. At 0.1, 250
// ms becomes 25 ms.
QCoro::Task<> ScaledClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(qRound64(double(duration.count()) * scale)));
}

E2eBackend::E2eBackend(QObject* parent) : QuickTestBackend(parent) {
    // The virtual Orvel, loaded into this process and into dfu-util, reads its state here.
    qputenv("VIRTUAL_ORVEL_DIR", QFile::encodeName(m_device.path()));
    // The run log goes to the test's own folder, never the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_temp.filePath(QStringLiteral("state"))));
    // The real services, with the console, the waits and the temporary directory the test's.
    m_services = productionServices();
    // The services get plain addresses of members that this object keeps, so those members must
    // outlive the core built from them.
    m_services.console = &m_console;
    installConsole(&m_console);
    m_services.clock = &m_clock;
    // Runs' folders below this test's own, whatever runtime folder the machine has.
    m_tempDir = std::make_unique<PrivateTempDir>(m_temp.path(), QString(), QString());
    m_services.tempDir = m_tempDir.get();
    m_runLocks = std::make_unique<FileRunLocks>(m_temp.path());
    m_services.runLocks = m_runLocks.get();
    m_host = std::make_unique<TestHttpsHost>();
    // Without a ready host neither its certificates nor the override is installed; ready() and
    // failure() report that to the tests.
    if (m_host->isReady()) {
        addTrustedCaCertificates(m_host->caCertificates());
        m_webHost = std::make_unique<WebHostOverride>(*m_host);
    }
}

E2eBackend::~E2eBackend() {
    m_core.reset();
}

void E2eBackend::restart() {
    // The old core ends before the new one is built; assignment alone would have both alive at
    // once over the same services.
    m_core.reset();
    m_core = std::make_unique<UpdaterCore>(m_services);
    reset();
}

void E2eBackend::reset() {
    for (const QString& name : QDir(m_device.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(m_device.filePath(name));
    // The folders of devices added by addDevice go too; the top folder stays, since the
    // environment variable names it.
    for (const QString& name : QDir(m_device.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(m_device.filePath(name)).removeRecursively();
    // Written after the clean-up above, which would otherwise delete it.
    setState(QStringLiteral("bootloader-delay-ms"), QStringLiteral("300"));
    if (m_host)
        m_host->clearRoutes();
    m_clock.scale = 1.0;
    m_core->updateEngine().setSilenceLimit(UpdateEngine::kSilenceLimit);
    resetCore(*m_core);
    // Cleared last, so that nothing printed while the core is reset counts as the next test's
    // output.
    m_console.lines.clear();
}

void E2eBackend::setState(const QString& name, const QString& value) {
    // QSaveFile renames a finished file into place, so a reader in another process sees the old
    // value or the new one, never half. It does not create folders: a further device's must exist
    // first.
    QSaveFile file(m_device.filePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(value.toUtf8() + '\n');
        file.commit();
    }
}

void E2eBackend::addDevice(const QString& name, const QString& kind) {
    QDir(m_device.path()).mkpath(name);
    setState(name + QStringLiteral("/kind"), kind);
    const QString listed = state(QStringLiteral("devices"));
    // Listed last, once its folder and kind exist. With "second" listed, adding "foreign" gives
    // "second\nforeign"; a name added twice is listed twice.
    setState(QStringLiteral("devices"), listed.isEmpty() ? name : listed + '\n' + name);
}

void E2eBackend::serveFirmware() {
    m_host->clearRoutes();
}

void E2eBackend::removeState(const QString& name) {
    QFile::remove(m_device.filePath(name));
}

// A missing file reads like an empty one, which addDevice relies on for its first device.
QString E2eBackend::state(const QString& name) const {
    QFile file(m_device.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool E2eBackend::flashHoldsFirmware() const {
    QFile firmware(m_host->stateDir() + QStringLiteral("/Orvel.dfu"));
    QFile flash(m_device.filePath(QStringLiteral("flash.bin")));
    if (!firmware.open(QIODevice::ReadOnly) || !flash.open(QIODevice::ReadOnly))
        return false;
    // dfu-util writes the file without its 16-byte DFU suffix.
    const QByteArray payload = firmware.readAll().chopped(16);
    // An empty payload must not pass, as reading zero bytes matches any flash. Bytes beyond the
    // payload are not compared.
    return !payload.isEmpty() && flash.read(payload.size()) == payload;
}

bool E2eBackend::flashHolds(const QUrl& url) const {
    QFile firmware(url.toLocalFile());
    QFile flash(m_device.filePath(QStringLiteral("flash.bin")));
    if (!firmware.open(QIODevice::ReadOnly) || !flash.open(QIODevice::ReadOnly))
        return false;
    const QByteArray payload = firmware.readAll().chopped(16);
    return !payload.isEmpty() && flash.read(payload.size()) == payload;
}

QUrl E2eBackend::writeFirmwareFile(const QString& name, int seed) const {
    QByteArray payload;
    // Seed 1 gives 1, 32, 63 and so on, wrapping at 256. Seeds that differ by a multiple of 256
    // give the same firmware.
    for (int i = 0; i < 64 * 1024; ++i)
        payload.append(char((i * 31 + seed) & 0xFF));
    // Apart from the utility's private folder, as an owner's download folder is.
    const QString path = m_temp.filePath(QStringLiteral("owner/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray image = dfuImage(payload);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        qWarning("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
}

void E2eBackend::holdFirmware(bool hold) {
    const QString flag = m_host->stateDir() + QStringLiteral("/hold");
    if (!hold) {
        // Letting go removes only the flag; the route stays and names the same firmware file.
        QFile::remove(flag);
        return;
    }
    // The flag exists before the route that refers to it, so no request can slip through between
    // the two.
    QFile file(flag);
    if (!file.open(QIODevice::WriteOnly))
        qWarning("cannot write %s", qPrintable(flag));
    m_host->setRoute(QStringLiteral("/files/firmware/Orvel.dfu"),
                     QJsonObject{{QStringLiteral("body_file"), QStringLiteral("Orvel.dfu")},
                                 {QStringLiteral("hold_while"), QStringLiteral("hold")}});
}

bool E2eBackend::flashUntouched() const {
    return !QFile::exists(m_device.filePath(QStringLiteral("flash.bin")));
}

// False means an unknown kind or an unreadable firmware file; the route is then left as it was.
bool E2eBackend::serveBadFirmware(const QString& kind) {
    QFile served(m_host->stateDir() + QStringLiteral("/Orvel.dfu"));
    if (!served.open(QIODevice::ReadOnly))
        return false;
    const QByteArray firmware = served.readAll();
    const QByteArray payload = firmware.chopped(16);
    QJsonObject route{{QStringLiteral("body_file"), QStringLiteral("Orvel.dfu")}};
    if (kind == QLatin1String("cut-without-length")) {
        // With no length announced, the headers cannot show that half the body is missing.
        route.insert(QStringLiteral("omit_content_length"), true);
        route.insert(QStringLiteral("cut_after"), int(firmware.size() / 2));
    } else if (kind == QLatin1String("short-length")) {
        // A 65552-byte file is announced as 32776 bytes, so a client that trusts the header takes
        // half for the whole.
        route.insert(
            QStringLiteral("headers"),
            QJsonObject{{QStringLiteral("Content-Length"), QString::number(firmware.size() / 2)}});
    } else if (kind == QLatin1String("html")) {
        route = QJsonObject{
            {QStringLiteral("body_text"),
             QStringLiteral(
                 "<!DOCTYPE html>\n<html><head><title>Down for maintenance</title></head>"
                 "<body><p>Back soon.</p></body></html>\n")},
            {QStringLiteral("headers"),
             QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}}}};
    } else if (kind == QLatin1String("no-suffix")) {
        m_host->writeFile(QStringLiteral("no-suffix.bin"), payload);
        route.insert(QStringLiteral("body_file"), QStringLiteral("no-suffix.bin"));
    } else if (kind == QLatin1String("other-device")) {
        // The payload is unchanged; only the ids given here set this image apart.
        m_host->writeFile(QStringLiteral("other-device.dfu"), dfuImage(payload, 0x1209, 0x2201));
        route.insert(QStringLiteral("body_file"), QStringLiteral("other-device.dfu"));
    } else {
        return false;
    }
    m_host->setRoute(QStringLiteral("/files/firmware/Orvel.dfu"), route);
    return true;
}

void E2eBackend::setFirmwareStatus(int status) {
    m_host->setRoute(QStringLiteral("/files/firmware/Orvel.dfu"),
                     QJsonObject{{QStringLiteral("status"), status},
                                 {QStringLiteral("body_text"), QStringLiteral("not here")}});
}

} // namespace orvel::test

namespace orvel::test {

void E2eBackend::setSilenceLimit(int ms) {
    m_core->updateEngine().setSilenceLimit(std::chrono::milliseconds(ms));
}

int E2eBackend::toolProcesses() const {
    // The tool runs from the private directory below this test's temporary directory.
    const QByteArray prefix = QFile::encodeName(m_temp.path()) + '/';
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Names such as "self" convert to 0 and are skipped. A process that ended since the
        // listing fails to open, and a zombie's command line is empty, so neither counts.
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

QString E2eBackend::runLogText() const {
    QFile file(RunLog::defaultPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString E2eBackend::runLogMode() const {
    return fileMode(RunLog::defaultPath());
}

} // namespace orvel::test
