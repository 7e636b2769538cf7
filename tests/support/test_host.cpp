/*
 * Runs a Python HTTPS host as a child process and talks to it through its state directory:
 * routes.json carries the scripted answers to it, requests.log brings back what clients asked, and
 * ca.pem holds its CA. The constructor blocks until the host prints its port or fails, and m_port
 * stays 0 on failure, which is what isReady() tests. ServerChoice and WebHostOverride build on
 * this to aim the web host at a working, an untrusted or an absent server. The remaining helpers
 * make firmware bytes and DFU images.
 */
#include "test_host.h"

#include "core/web_host.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpServer>
#include <QtEndian>
#include <zlib.h>

namespace orvel::test {

namespace {
// Key generation on a busy two-core machine plus interpreter start-up; generous, yet a host
// that never comes up still fails the test instead of hanging it.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 10000;

// QSaveFile collects the bytes in a temporary file and commit() renames it over path, so a reader
// finds either the old content or the new. A failure at any step ends the test process.
void writeAtomically(const QString& path, const QByteArray& bytes) {
    // The host re-reads the file on every request: it must never see a half-written one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qFatal("Cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
}
} // namespace

TestHttpsHost::TestHttpsHost() : TestHttpsHost(Options{}) {}

TestHttpsHost::TestHttpsHost(Options options) {
    // A temporary directory belongs to this object and goes away with it; a directory given by the
    // caller is left in place.
    if (options.stateDir.isEmpty()) {
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_stateDir = m_tempDir->path();
    } else {
        m_stateDir = QDir(options.stateDir).absolutePath();
    }

    // The host also stops when its stdin closes, so a test that crashes leaves no host behind.
    QStringList arguments{QStringLiteral(ORVEL_HTTPS_HOST_SCRIPT), QStringLiteral("--dir"),
                          m_stateDir, QStringLiteral("--stop-on-stdin-eof")};
    if (!options.firmware.isEmpty())
        arguments << QStringLiteral("--firmware") << options.firmware;
    if (!options.notes.isEmpty())
        arguments << QStringLiteral("--notes") << options.notes;
    if (options.selfSigned)
        arguments << QStringLiteral("--self-signed");

    // The host's own errors (tracebacks) go straight to the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(ORVEL_PYTHON3), arguments);
    const QString command =
        QStringLiteral(ORVEL_PYTHON3) + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_failure = QStringLiteral("Cannot start the HTTPS test host (%1): %2")
                        .arg(command, m_process.errorString());
        return;
    }

    // This deadline starts only after the process has started, so the constructor can block for up
    // to twice kStartTimeoutMs. Lines that are not a valid READY are kept for the failure message.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            output += line + '\n';
            if (line.startsWith("READY ")) {
                bool ok = false;
                // "READY 8443" gives 8443, read from offset 6. Port 0 is refused because isReady()
                // takes it as not ready; after a bad number the loop keeps waiting.
                const uint port = line.mid(6).toUInt(&ok);
                if (ok && port > 0 && port <= 65535) {
                    m_port = quint16(port);
                    return;
                }
            }
        }
        // Checked after the buffered lines are drained, so a host that printed its last lines and
        // exited still has them in the message.
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_failure = m_process.state() == QProcess::NotRunning
                    ? QStringLiteral("The HTTPS test host exited with code %1 before it was ready")
                          .arg(m_process.exitCode())
                    : QStringLiteral("The HTTPS test host did not report READY within %1 s")
                          .arg(kStartTimeoutMs / 1000);
    m_failure += QStringLiteral(" (%1; its stderr is above; stdout: \"%2\")")
                     .arg(command, QString::fromUtf8(output));
}

// Asks the host to end, then kills it after kStopTimeoutMs. This happens before the members are
// destroyed, so the host is stopped before its temporary directory is removed.
TestHttpsHost::~TestHttpsHost() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

QString TestHttpsHost::authority() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QList<QSslCertificate> TestHttpsHost::caCertificates() const {
    return QSslCertificate::fromPath(QDir(m_stateDir).filePath(QStringLiteral("ca.pem")));
}

// The whole table is rewritten from m_routes each time, so a routes.json already present in a
// caller's directory is replaced, not merged.
void TestHttpsHost::setRoute(const QString& path, const QJsonObject& route) {
    m_routes.insert(path, route);
    writeRoutes(m_routes);
}

void TestHttpsHost::clearRoutes() {
    m_routes = {};
    writeRoutes(m_routes);
}

void TestHttpsHost::writeRoutes(const QJsonObject& routes) {
    writeAtomically(QDir(m_stateDir).filePath(QStringLiteral("routes.json")),
                    QJsonDocument(routes).toJson());
}

QString TestHttpsHost::writeFile(const QString& name, const QByteArray& bytes) const {
    const QString path = QDir(m_stateDir).filePath(name);
    writeAtomically(path, bytes);
    return path;
}

QList<TestHttpsHost::Request> TestHttpsHost::requests() const {
    QList<Request> list;
    QFile log(QDir(m_stateDir).filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly))
        return list;
    // A line is method, target and status split by tabs. The empty piece after the final newline
    // has one field, so the size check skips it, as it does a line still lacking fields.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3)
            continue;
        list.append(
            {QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), fields[2].toInt()});
    }
    return list;
}

void TestHttpsHost::clearRequests() {
    QFile::remove(QDir(m_stateDir).filePath(QStringLiteral("requests.log")));
}

QString unusedLocalAuthority() {
    QTcpServer probe;
    // With no port given, the system picks a free one; the probe's destructor closes it again on
    // return.
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    return QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
}

WebHostOverride::WebHostOverride(const QString& authority) {
    webhost::overrideAuthorityForTesting(authority);
}

// No earlier authority is remembered, so overrides do not nest: the end of an inner one also ends
// the outer.
WebHostOverride::~WebHostOverride() {
    webhost::overrideAuthorityForTesting(QString());
}

// The untrusted host is kept for later calls, even if its start failed, so that failure is then
// reported again without a new attempt. Judge success by the returned authority: m_failure is not
// cleared when a later call succeeds.
QString ServerChoice::authority(Server server, const TestHttpsHost& host) {
    switch (server) {
    case Server::host:
        return host.authority();
    case Server::untrusted:
        if (!m_untrusted) {
            TestHttpsHost::Options options;
            options.selfSigned = true;
            m_untrusted = std::make_unique<TestHttpsHost>(options);
        }
        if (!m_untrusted->isReady()) {
            m_failure = m_untrusted->failure();
            return {};
        }
        m_untrusted->clearRequests();
        return m_untrusted->authority();
    case Server::none: {
        const QString authority = unusedLocalAuthority();
        if (authority.isEmpty())
            m_failure = QStringLiteral("no free local port");
        return authority;
    }
    }
    return {};
}

// Unlike writeAtomically(), this truncates and writes the file in place.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray firmwareBody(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Seed 1 gives 1, 8, 15 and so on. Only the low byte is kept, so seeds 256 apart give the same
    // body.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

QByteArray dfuImage(const QByteArray& payload, quint16 vendor, quint16 product) {
    QByteArray image = payload;
    uchar head[12];
    // Fields are stored low byte first: vendor 0x16D0 becomes D0 16. These 12 bytes and the 4 of
    // the CRC make up the length of 16 in head[11].
    qToLittleEndian<quint16>(0xFFFF, head);
    qToLittleEndian<quint16>(product, head + 2);
    qToLittleEndian<quint16>(vendor, head + 4);
    qToLittleEndian<quint16>(0x0100, head + 6);
    head[8] = 'U';
    head[9] = 'F';
    head[10] = 'D';
    head[11] = 16;
    image.append(reinterpret_cast<const char*>(head), sizeof head);
    // Must be computed before the CRC field is appended, as it covers the payload and the 12 bytes
    // above. zlib inverts its result at the end; the XOR undoes that.
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef*>(image.constData()), uInt(image.size()))) ^
        0xFFFFFFFFu;
    uchar field[4];
    qToLittleEndian<quint32>(crc, field);
    image.append(reinterpret_cast<const char*>(field), sizeof field);
    return image;
}

} // namespace orvel::test
