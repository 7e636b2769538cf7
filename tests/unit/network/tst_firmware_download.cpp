// Fetching the firmware through the real downloader: what counts as a complete download, what
// the run prints and yields, what becomes of a firmware file left by an earlier run, and which
// bodies the DFU suffix check refuses.
#include "await.h"
#include "core/console_lines.h"
#include "core/update_engine.h"
#include "core/web_host.h"
#include "fakes.h"
#include "platform/failures.h"
#include "platform/tls.h"
#include "test_host.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

namespace {

// The path the client is expected to request, used both as the route key on the test host and in
// the request log that download() compares.
const QString kFirmwarePath = QStringLiteral("/files/firmware/Orvel.dfu");
// Put in place before a second download so the test can tell an untouched file from a replaced
// one. It is no valid DFU image, so it can't be mistaken for a served body.
const QByteArray kStale = QByteArrayLiteral("firmware kept from an earlier run");

// The real downloader, keeping each result so a test can tell "not found" from "failed".
class RecordingDownloader final : public Downloader {
public:
    // Awaits the real transfer, stores a copy of the result and passes the same result on, so the
    // engine behaves as it would without the recorder. The append comes after the co_await, so an
    // exception from the real downloader would leave no entry.
    QCoro::Task<DownloadResult> download(DownloadTask task) override {
        DownloadResult result = co_await m_real.download(std::move(task));
        results.append(result);
        co_return result;
    }
    // One entry per finished download, in order. The tests require exactly one, which also shows
    // that the engine does not try again after a failure.
    QList<DownloadResult> results;

private:
    NetworkDownloader m_real;
};

// The fixed seed gives the same bytes on every run, so a row that passes or fails on its content
// does so repeatably. The array starts uninitialized and the loop fills every byte with a value
// from 0 to 255.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Works on its own copy, so the caller's image stays intact. XOR with 1 changes the byte whatever
// it held, where assigning a fixed value could happen to leave it as it was. The index must lie
// inside the array.
QByteArray flipped(QByteArray bytes, qsizetype index) {
    bytes[index] = char(bytes[index] ^ 0x01);
    return bytes;
}

// Describes one answer for the test host. The body travels as base64 because JSON strings hold
// text, not arbitrary bytes. A negative cutAfter means the body is sent whole; 0 is a real value
// and cuts it before the first byte.
QJsonObject answer(int status, const QByteArray& body, int cutAfter = -1) {
    QJsonObject route{{"status", status}, {"body_b64", QString::fromLatin1(body.toBase64())}};
    if (cutAfter >= 0)
        route.insert("cut_after", cutAfter);
    return route;
}

// The body sent without a Content-Length: it ends where the server closes the connection.
QJsonObject withoutLength(QJsonObject route, int cutAfter = -1) {
    // With no announced length, the client can't tell an early close from the proper end of the
    // body. Rows built this way therefore rely on the suffix check to notice missing bytes.
    route.insert("omit_content_length", true);
    if (cutAfter >= 0)
        route.insert("cut_after", cutAfter);
    return route;
}

QJsonObject withHeader(QJsonObject route, const QString& name, const QString& value) {
    // Sets the whole "headers" object, so a second call on the same route would replace the first
    // header instead of adding to it.
    route.insert("headers", QJsonObject{{name, value}});
    return route;
}

// A server that gzips the body when the request allows it ("always": even when it does not).
QJsonObject gzipped(QJsonObject route, const QJsonValue& when = true) {
    route.insert("gzip", when);
    return route;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that can't be opened and an empty file both give an empty array, so callers compare
    // against content or a size that is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

using test::dfuImage;
using test::Server;
// QTest stores column values in QVariant, so both enums must be known to the meta-type system
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(test::Server)
Q_DECLARE_METATYPE(DownloadStatus)

class TestFirmwareDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestHttpsHost> m_host;
    // Turns a row's server value into the authority to contact. An empty authority means that
    // server could not be set up, and failure() then says why.
    test::ServerChoice m_servers;
    QByteArray m_hostFirmware; // the image the host made with make_firmware.py

private slots:
    // Runs once before all tests. The host's CA has to be trusted before the first fetch, or every
    // row would fail its TLS handshake just as the untrusted row is meant to.
    void initTestCase() {
        m_host = std::make_unique<test::TestHttpsHost>();
        QVERIFY2(m_host->isReady(), qPrintable(m_host->failure()));
        const QList<QSslCertificate> ca = m_host->caCertificates();
        QCOMPARE(ca.size(), 1);
        addTrustedCaCertificates(ca);
        m_hostFirmware = readFile(QDir(m_host->stateDir()).filePath(QStringLiteral("Orvel.dfu")));
        // 64 KiB of payload plus the 16-byte DFU suffix, 65552 bytes in all. This also catches a
        // missing file, which readFile() returns as empty.
        QCOMPARE(m_hostFirmware.size(), 64 * 1024 + 16);
    }

    // Runs before every test and every data row. The host is shared, so a route or logged request
    // left from one row would otherwise change the result of the next.
    void init() {
        m_host->clearRoutes();
        m_host->clearRequests();
    }

    // Each row gives a server, its answer and the expected outcome. "rejected" separates a body
    // that arrived but was refused by the suffix check from a transfer that failed; download()
    // expects a different console line for each.
    void download_data() {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QJsonObject>("route"); // empty: the host's own firmware
        QTest::addColumn<QByteArray>("body");   // what a complete download must hold
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<QString>("reason"); // part of the reason the console names
        QTest::addColumn<int>("logged");     // status the host answered; 0: it saw no request

        using S = DownloadStatus;
        // 3000 bytes of payload and 16 of suffix make 3016. The offsets below count from the end:
        // the suffix starts at size - 16, "UFD" at size - 8, the length byte is at size - 5 and
        // the CRC fills the last 4 bytes.
        const QByteArray small = dfuImage(randomBytes(3000, 7));
        // A whole flash: the largest firmware there can be.
        const QByteArray large = dfuImage(randomBytes(1024 * 1024, 8));
        // One byte more than any firmware file can hold.
        const QByteArray overCap = dfuImage(randomBytes(1024 * 1024 + 1, 16));
        // 1048592 is 1024 * 1024 bytes of flash plus the 16-byte suffix. The "large" image has
        // exactly this size and must pass; overCap is one byte longer and must not.
        const QString tooLarge =
            QStringLiteral("the file is larger than firmware can be (more than 1048592 bytes)");
        QByteArray plain = randomBytes(5000, 9);
        // One wrong byte in the signature is enough. Setting it explicitly keeps the row from
        // depending on what the random generator put there.
        plain[plain.size() - 8] = 'x'; // no "UFD" where a suffix would have it
        const QByteArray html = "<!DOCTYPE html><html><body><h1>Maintenance</h1>"
                                "<p>We will be back soon.</p></body></html>\n";
        const QString noSuffix = QStringLiteral("does not end in a DFU suffix");
        const QString badCrc = QStringLiteral("CRC does not match");
        const QString otherDevice = QStringLiteral("for another device");

        QTest::newRow("200, the host's firmware") << Server::host << QJsonObject() << QByteArray()
                                                  << S::complete << false << QString() << 200;
        QTest::newRow("200, correct suffix") << Server::host << answer(200, small) << small
                                             << S::complete << false << QString() << 200;
        // The client accepts 200, 201 and 206 here, but the 207 row below fails with the same
        // body, so not every 2xx status counts as a download.
        QTest::newRow("206 with the whole body") << Server::host << answer(206, small) << small
                                                 << S::complete << false << QString() << 206;
        QTest::newRow("201") << Server::host << answer(201, small) << small << S::complete << false
                             << QString() << 201;
        QTest::newRow("200, 1 MiB with correct suffix")
            << Server::host << answer(200, large) << large << S::complete << false << QString()
            << 200;
        // The host compresses only if the request permits it. The file must come out byte for byte
        // the same, and the "always" row below shows that a gzip answer is otherwise treated as a
        // failure.
        QTest::newRow("200, server that can gzip")
            << Server::host << gzipped(answer(200, large)) << large << S::complete << false
            << QString() << 200;
        QTest::newRow("200, whole file without Content-Length")
            << Server::host << withoutLength(answer(200, large)) << large << S::complete << false
            << QString() << 200;
        // The vendor and product arguments replace the defaults of dfuImage(), so the image names
        // the bootloader's identity and must still be accepted.
        const QByteArray bootloader = dfuImage(randomBytes(2000, 10), 0x0483, 0xDF11);
        QTest::newRow("suffix for the bootloader's identity")
            << Server::host << answer(200, bootloader) << bootloader << S::complete << false
            << QString() << 200;
        // 0xFFFF is the DFU wildcard that matches any vendor or product ID.
        const QByteArray anyDevice = dfuImage(randomBytes(2000, 11), 0xFFFF, 0xFFFF);
        QTest::newRow("suffix for any device")
            << Server::host << answer(200, anyDevice) << anyDevice << S::complete << false
            << QString() << 200;
        const QByteArray anyProduct = dfuImage(randomBytes(2000, 12), 0x16D0, 0xFFFF);
        QTest::newRow("suffix for any product of the Orvel's vendor")
            << Server::host << answer(200, anyProduct) << anyProduct << S::complete << false
            << QString() << 200;

        // Complete answers whose body is not whole Orvel firmware.
        QTest::newRow("200, no suffix") << Server::host << answer(200, plain) << QByteArray()
                                        << S::failed << true << noSuffix << 200;
        // The payload byte at 100 is changed as well as the length byte. The signature is still in
        // place, so the expected reason is the CRC and not a missing suffix.
        QByteArray notASuffix = flipped(small, 100);
        notASuffix[notASuffix.size() - 5] =
            15; // "UFD", but the length byte changed after the CRC was made
        QTest::newRow("200, \"UFD\" with a changed length byte")
            << Server::host << answer(200, notASuffix) << QByteArray() << S::failed << true
            << badCrc << 200;
        // Three bytes can't hold a 16-byte suffix, so the size has to be checked before anything
        // is read at an offset from the end.
        QTest::newRow("200, shorter than a suffix")
            << Server::host << answer(200, "DFU") << QByteArray() << S::failed << true
            << QStringLiteral("too short") << 200;
        QTest::newRow("200, empty body") << Server::host << answer(200, {}) << QByteArray()
                                         << S::failed << true << QStringLiteral("too short") << 200;
        QTest::newRow("200, an HTML error page")
            << Server::host << answer(200, html) << QByteArray() << S::failed << true << noSuffix
            << 200;
        // The close looks like a normal end of the body, so the transfer itself succeeds with
        // 300000 bytes. Compare "body cut off midway" below, where the announced length makes the
        // same cut a failed transfer.
        QTest::newRow("no Content-Length, connection closed midway")
            << Server::host << withoutLength(answer(200, large), 300000) << QByteArray()
            << S::failed << true << noSuffix << 200;
        // Only the last of 3016 bytes is missing. Every field counted from the end is now off by
        // one, so the place for "UFD" starts one byte too early and the signature is not found.
        QTest::newRow("no Content-Length, closed right before the suffix's end")
            << Server::host << withoutLength(answer(200, small), int(small.size()) - 1)
            << QByteArray() << S::failed << true << noSuffix << 200;
        // The header announces 1508 of the 3016 bytes. The client stops there and sees a complete
        // answer, whose last bytes are payload and not a suffix.
        QTest::newRow("Content-Length smaller than the file")
            << Server::host
            << withHeader(answer(200, small), "Content-Length", QString::number(small.size() / 2))
            << QByteArray() << S::failed << true << noSuffix << 200;
        QTest::newRow("suffix for another device")
            << Server::host << answer(200, dfuImage(randomBytes(2000, 13), 0x1234, 0x5678))
            << QByteArray() << S::failed << true << otherDevice << 200;
        // Each ID is valid in its own pair, 16D0 as the run-time vendor and DF11 as the
        // bootloader's product, but the two do not belong together. The check must compare pairs,
        // not single IDs.
        QTest::newRow("run-time vendor with the bootloader's product")
            << Server::host << answer(200, dfuImage(randomBytes(2000, 14), 0x16D0, 0xDF11))
            << QByteArray() << S::failed << true << otherDevice << 200;
        // A wildcard vendor does not excuse a specific product that is not accepted.
        QTest::newRow("any vendor with another product")
            << Server::host << answer(200, dfuImage(randomBytes(2000, 15), 0xFFFF, 0x1234))
            << QByteArray() << S::failed << true << otherDevice << 200;
        // The image is just the 16 suffix bytes with a matching CRC, so signature and checksum
        // pass and only the empty payload is left to refuse.
        QTest::newRow("200, suffix without payload")
            << Server::host << answer(200, dfuImage({})) << QByteArray() << S::failed << true
            << QStringLiteral("holds no firmware") << 200;
        // Over the cap: refused on the announced length before the body is read, or as the
        // bytes pass it when no length is announced; nothing of it is kept either way.
        QTest::newRow("Content-Length over the cap")
            << Server::host << answer(200, overCap) << QByteArray() << S::failed << true << tooLarge
            << 200;
        QTest::newRow("no Content-Length, body over the cap")
            << Server::host << withoutLength(answer(200, overCap)) << QByteArray() << S::failed
            << true << tooLarge << 200;
        QTest::newRow("200, payload byte changed")
            << Server::host << answer(200, flipped(small, 100)) << QByteArray() << S::failed << true
            << badCrc << 200;
        QTest::newRow("206, payload byte changed")
            << Server::host << answer(206, flipped(small, 0)) << QByteArray() << S::failed << true
            << badCrc << 206;
        // The 16 suffix bytes start at size - 16, so size - 17 is the last payload byte, index
        // 1048575. A checksum that stopped one byte short would miss this change.
        QTest::newRow("200, 1 MiB, last payload byte changed")
            << Server::host << answer(200, flipped(large, large.size() - 17)) << QByteArray()
            << S::failed << true << badCrc << 200;
        // The first suffix byte, outside the payload: the CRC covers the suffix fields before it
        // too.
        QTest::newRow("200, suffix header byte changed")
            << Server::host << answer(200, flipped(small, small.size() - 16)) << QByteArray()
            << S::failed << true << badCrc << 200;
        // Here the data is intact and the stored checksum itself is wrong.
        QTest::newRow("200, CRC field changed")
            << Server::host << answer(200, flipped(small, small.size() - 1)) << QByteArray()
            << S::failed << true << badCrc << 200;

        // The error rows carry a valid image as their body, so the status alone must decide. 404
        // is reported as notFound, while 410 below counts as an ordinary failure.
        QTest::newRow("404") << Server::host << answer(404, small) << QByteArray() << S::notFound
                             << false << QStringLiteral("HTTP status 404") << 404;
        QTest::newRow("207") << Server::host << answer(207, small) << QByteArray() << S::failed
                             << false << QStringLiteral("HTTP status 207") << 207;
        QTest::newRow("403") << Server::host << answer(403, small) << QByteArray() << S::failed
                             << false << QStringLiteral("Forbidden") << 403;
        QTest::newRow("410") << Server::host << answer(410, small) << QByteArray() << S::failed
                             << false << QStringLiteral("HTTP") << 410;
        QTest::newRow("500") << Server::host << answer(500, small) << QByteArray() << S::failed
                             << false << QStringLiteral("Internal Server Error") << 500;
        QTest::newRow("body cut off midway")
            << Server::host << answer(200, large, 300000) << QByteArray() << S::failed << false
            << QString() << 200;
        // All 3000 payload bytes arrive and only the suffix is missing. The announced length shows
        // the loss, so this is a failed transfer and the suffix check has nothing to reject.
        QTest::newRow("body cut off before the suffix")
            << Server::host << answer(200, small, int(small.size()) - 16) << QByteArray()
            << S::failed << false << QString() << 200;
        QTest::newRow("body cut off at once")
            << Server::host << answer(206, small, 0) << QByteArray() << S::failed << false
            << QString() << 206;
        QTest::newRow("server that can gzip, body cut off")
            << Server::host << gzipped(answer(200, large, 4000)) << QByteArray() << S::failed
            << false << QString() << 200;
        // Reported as a failed transfer, not a rejected body: the encoding is named as the reason
        // instead of an error about the suffix of compressed bytes.
        QTest::newRow("gzip sent though not asked for")
            << Server::host << gzipped(answer(200, small), "always") << QByteArray() << S::failed
            << false << QStringLiteral("Content-Encoding gzip") << 200;
        // The handshake fails before any HTTP request is sent, so the expected log is empty and
        // "logged" is 0.
        QTest::newRow("untrusted certificate") << Server::untrusted << QJsonObject() << QByteArray()
                                               << S::failed << false << QStringLiteral("SSL") << 0;
        QTest::newRow("no server") << Server::none << QJsonObject() << QByteArray() << S::failed
                                   << false << QStringLiteral("refused") << 0;
    }

    void download() {
        QFETCH(Server, server);
        QFETCH(QJsonObject, route);
        QFETCH(QByteArray, body);
        QFETCH(DownloadStatus, status);
        QFETCH(bool, rejected);
        QFETCH(QString, reason);
        QFETCH(int, logged);

        // An empty route means the host serves its own firmware, whose bytes are only known after
        // initTestCase(); the row can't hold them. The rows for the other servers have an empty
        // route too, and need no body because they fail.
        if (route.isEmpty() && server == Server::host)
            body = m_hostFirmware;
        else if (!route.isEmpty())
            m_host->setRoute(kFirmwarePath, route);

        const QString authority = m_servers.authority(server, *m_host);
        QVERIFY2(!authority.isEmpty(), qPrintable(m_servers.failure()));
        test::WebHostOverride target(authority);

        // Once into an empty directory, once over a file an earlier run left.
        for (const bool stale : {false, true}) {
            // A new directory for each pass, so the first pass can't leave a file that the second
            // would take for the stale one.
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString path = QDir(dir.path()).filePath(QStringLiteral("Orvel.dfu"));
            if (stale) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                // The QFile goes out of scope at the end of this block, which flushes and closes
                // it before the download starts.
                file.write(kStale);
            }
            // Both passes use the same route, but each must account for its own single request.
            m_host->clearRequests();

            test::FakeServices fakes(dir.path());
            // Declared before the engine, so it is destroyed after it; the services hold only a
            // plain pointer to it.
            RecordingDownloader recording;
            fakes.services.downloader = &recording;
            UpdateEngine engine{fakes.services};

            const std::optional<QString> yielded = test::run(engine.getLatestFirmware(dir.path()));

            QCOMPARE(recording.results.size(), 1);
            const DownloadResult& result = recording.results.first();
            QCOMPARE(result.status, status);
            // The rejection text is set exactly when the body arrived and was refused, so it must
            // be empty for success and for failed transfers alike.
            QCOMPARE(result.rejection.isEmpty(), !rejected);
            const bool complete = status == DownloadStatus::complete;
            if (complete) {
                QCOMPARE(yielded, path);
                QCOMPARE(fakes.console.lines,
                         (QStringList{lines::downloadSuccess(), lines::savedTo(path)}));
                QCOMPARE(readFile(path), body);
            } else {
                QCOMPARE(yielded, std::nullopt);
                // Every failure names its reason on the line before the verdict.
                QVERIFY(!result.reason.isEmpty());
                // An empty expected reason is contained in any text, so rows without one only
                // require that some reason is given.
                QVERIFY2(result.reason.contains(reason, Qt::CaseInsensitive),
                         qPrintable(result.reason));
                const QString because = rejected ? lines::downloadRejected(result.rejection)
                                                 : lines::downloadFailedBecause(result.reason);
                QCOMPARE(fakes.console.lines, (QStringList{because, lines::downloadFailed()}));
                // A failed download neither creates the file nor removes the one already there;
                // the check below adds that the old bytes are unchanged too.
                QCOMPARE(QFile::exists(path), stale);
                if (stale)
                    QCOMPARE(readFile(path), kStale);
            }
            // Nothing else is left in the directory: no partial or temporary file.
            const QStringList entries =
                QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            QCOMPARE(entries, (complete || stale) ? QStringList{QStringLiteral("Orvel.dfu")}
                                                  : QStringList{});

            const QList<test::TestHttpsHost::Request> expectedRequests =
                logged ? QList<test::TestHttpsHost::Request>{{QStringLiteral("GET"), kFirmwarePath,
                                                              logged}}
                       : QList<test::TestHttpsHost::Request>{};
            // Exactly one GET with the expected status, or none at all, so a retry or an extra
            // probing request would fail the row.
            QCOMPARE(m_host->requests(), expectedRequests);
            if (server == Server::untrusted)
                QVERIFY(m_servers.untrusted()->requests().isEmpty());
        }
    }

    // A host that keeps sending a trickle never stalls, but must not keep the run waiting.
    void slowHost_data() {
        QTest::addColumn<int>("bytes");   // sent at a time
        QTest::addColumn<int>("everyMs"); // pause after each
        QTest::addColumn<bool>("complete");
        // 8 bytes every 100 ms come to about 120 bytes in the 1500 ms window set below, far under
        // the 4 KiB floor, though the connection is never silent for long.
        QTest::newRow("a drip fails like a stall") << 8 << 100 << false;
        // 2048 bytes every 100 ms come to about 30 KiB in a window. The 65552 bytes need 33 sends,
        // over 3 seconds, so the transfer outlasts two windows and must still be allowed to
        // finish.
        QTest::newRow("a slow but steady host is waited for") << 2048 << 100 << true;
    }

    void slowHost() {
        QFETCH(int, bytes);
        QFETCH(int, everyMs);
        QFETCH(bool, complete);
        QJsonObject route = answer(200, m_hostFirmware);
        route.insert("drip", QJsonObject{{"bytes", bytes}, {"every_ms", everyMs}});
        m_host->setRoute(kFirmwarePath, route);
        test::WebHostOverride target(*m_host);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        test::FakeServices fakes(dir.path());
        // The same floor as in use (4 KiB in a window), over a window short enough for a test.
        TransferLimits limits;
        limits.window = std::chrono::milliseconds(1500);
        NetworkDownloader downloader(limits);
        fakes.services.downloader = &downloader;
        UpdateEngine engine{fakes.services};

        // Slow by design (seconds of drip), so the hang guard gets more room on a busy machine.
        const std::optional<QString> yielded =
            test::run(engine.getLatestFirmware(dir.path()), std::chrono::seconds(60));
        if (complete) {
            // Checked first because reading an empty optional on the next line would be undefined
            // behavior.
            QVERIFY(yielded);
            QCOMPARE(readFile(*yielded), m_hostFirmware);
            return;
        }
        QCOMPARE(yielded, std::nullopt);
        QCOMPARE(fakes.console.lines.size(), 2);
        // Compares only the start of the line, since the byte count that follows depends on
        // timing. This works only while the line ends with its reason and adds nothing after it.
        QVERIFY2(fakes.console.lines.first().startsWith(
                     lines::downloadFailedBecause(QStringLiteral("the host sent only"))),
                 qPrintable(fakes.console.lines.first()));
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("Orvel.dfu"))));
    }

    // A file that cannot be written is told apart from a failed transfer: the run names the
    // directory instead of blaming the connection.
    void unwritableDirectoryIsCannotSave() {
        test::WebHostOverride target(*m_host);
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The parent "plain" is a regular file, so no directory can be made below it. Unlike
        // removed write permission, this also fails for a user with full rights.
        const QString directory = dir.filePath(QStringLiteral("plain/orvel"));
        test::FakeServices fakes(directory);
        RecordingDownloader recording;
        fakes.services.downloader = &recording;
        UpdateEngine engine{fakes.services};
        // Caught by hand because the test also reads the directory from the exception. If nothing
        // is thrown, QFAIL ends the test.
        try {
            test::run(engine.getLatestFirmware(directory));
            QFAIL("the download did not fail");
        } catch (const SaveError& e) {
            QCOMPARE(e.directory(), directory);
        }
        // The downloader returned a result and did not throw, so the SaveError comes from the
        // engine's handling of cannotSave.
        QCOMPARE(recording.results.size(), 1);
        QCOMPARE(recording.results.first().status, DownloadStatus::cannotSave);
        QVERIFY(!recording.results.first().reason.isEmpty());
        // Both lines are printed before the exception leaves the engine, so the user sees the
        // reason even though the call does not return.
        QCOMPARE(fakes.console.lines,
                 (QStringList{lines::downloadFailedBecause(recording.results.first().reason),
                              lines::downloadFailed()}));
    }
};

// Starts a QCoreApplication without GUI. The .moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmware_download.moc"
