// Fetching the release notes through the real HTTP client: which answers replace the text, how
// the body is decoded and trimmed, and which fetches fail and leave the text as it was.
#include "await.h"
#include "core/release_notes.h"
#include "fakes.h"
#include "platform/failures.h"
#include "platform/tls.h"
#include "test_host.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

namespace {

const QString kNotesPath = QStringLiteral("/files/firmware/Orvel_fw_releasenotes.txt");
// Differs from the text of every row, so a fetch that wrongly replaces or wrongly keeps the notes
// can't pass unnoticed.
const QString kEarlier = QStringLiteral("Notes from an earlier fetch");
// "Größe €" in UTF-8, and the same bytes read one by one as Latin-1.
const QByteArray kUtf8 = QByteArrayLiteral("Gr\xC3\xB6\xC3\x9F"
                                           "e \xE2\x82\xAC");
// The 11 bytes of kUtf8 decode to 8 characters here, but to 11 in kAsLatin1, so the two readings
// can't be confused.
const QString kDecoded = QStringLiteral(u"Gr\u00F6\u00DFe \u20AC");
const QString kAsLatin1 = QStringLiteral(u"Gr\u00C3\u00B6\u00C3\u009Fe \u00E2\u0082\u00AC");

// contentType null: the answer has no Content-Type header at all.
QJsonObject answer(int status, const char* contentType, const QByteArray& body) {
    QJsonObject route{{"status", status}, {"body_b64", QString::fromLatin1(body.toBase64())}};
    if (contentType)
        route.insert("headers", QJsonObject{{"Content-Type", QString::fromLatin1(contentType)}});
    else
        route.insert("omit_content_type", true);
    return route;
}

// Starts with the byte order mark FF FE and writes the low byte of each unit first: U+20AC becomes
// AC 20. A plain letter gets a zero high byte, so the length is tracked by QByteArray and not by a
// terminator.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// "replaced" means the fetch returns true and sets the text, "kept" that it returns false, and
// "throws" that it ends in an OrvelError. In the last two the text must stay as it was.
enum class Outcome { replaced, kept, throws };

} // namespace

using test::Server;
Q_DECLARE_METATYPE(test::Server)
Q_DECLARE_METATYPE(Outcome)

class TestReleaseNotes : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestHttpsHost> m_host;
    test::ServerChoice m_servers;
    QTemporaryDir m_temp;

private slots:
    // The CA must be trusted before any fetch, or the rows for the good host would fail like the
    // one with the untrusted certificate.
    void initTestCase() {
        m_host = std::make_unique<test::TestHttpsHost>();
        QVERIFY2(m_host->isReady(), qPrintable(m_host->failure()));
        addTrustedCaCertificates(m_host->caCertificates());
        QVERIFY(m_temp.isValid());
    }

    // Clears the shared host before every row, so that routes and logged requests don't carry
    // over.
    void init() {
        m_host->clearRoutes();
        m_host->clearRequests();
    }

    void fetch_data() {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("earlierSuccess"); // fetch kEarlier first
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("text"); // the text when replaced
        QTest::addColumn<int>("logged");   // status the host answered; 0: it saw no request

        // Builds a row for the good host and takes the expected logged status from the route
        // itself, so the two can't drift apart. Rows for the other servers are added directly
        // because no request reaches this host.
        const auto row = [](const char* name, bool earlier, const QJsonObject& route,
                            Outcome outcome, const QString& text = {}) {
            QTest::newRow(name) << Server::host << earlier << route << outcome << text
                                << route.value("status").toInt();
        };
        const char* utf8 = "text/plain; charset=utf-8";
        using O = Outcome;

        row("200, lines and a trailing newline", false,
            answer(200, utf8, "Version 2.1.0\n- Faster start-up\n- Fixes\n"), O::replaced,
            "Version 2.1.0\n- Faster start-up\n- Fixes");
        // Only the ends are trimmed. The blank line and the double spaces between the words stay,
        // and so do the CRLF line ends.
        row("white space around, kept inside", true,
            answer(200, utf8, "\r\n\t  First line\r\n\r\n  second  line \r\n\r\n"), O::replaced,
            "First line\r\n\r\n  second  line");
        // U+00A0 and U+3000 come before the text and U+2029, U+2028 and U+205F after it; all are
        // trimmed. The U+2003 between the words is kept.
        row("Unicode white space at both ends", false,
            answer(
                200, utf8,
                "\xC2\xA0\xE3\x80\x80Notes\xE2\x80\x83inside\xE2\x80\xA9\xE2\x80\xA8\xE2\x81\x9F"),
            O::replaced, QStringLiteral(u"Notes\u2003inside"));
        // A0 and 85 alone are not valid UTF-8, so the body is read as Latin-1 and gives U+00A0 and
        // U+0085. Both are trimmed, which shows that trimming happens after decoding.
        row("Latin-1 no-break space and NEL trimmed", false,
            answer(200, "text/plain", "\xA0Notes\x85"), O::replaced, "Notes");
        // An empty text is still a successful answer: it replaces the earlier notes and does not
        // count as a failure.
        row("empty body", true, answer(200, utf8, ""), O::replaced, "");
        row("white space only", true, answer(200, utf8, " \n\t\r\n"), O::replaced, "");
        // The upper edge of success: 399 replaces the text, while 400 below keeps it.
        row("399 still counts", true, answer(399, utf8, "three nine nine"), O::replaced,
            "three nine nine");

        row("404 after an earlier success", true, answer(404, utf8, "Not found"), O::kept);
        row("404 without an earlier success", false, answer(404, utf8, "Not found"), O::kept);
        row("400", true, answer(400, utf8, "Bad request"), O::kept);
        row("500", true, answer(500, utf8, "Server error"), O::kept);
        // The same header throws with status 200 further down. Here the text is merely kept, so
        // the status has to be looked at before the Content-Type is parsed.
        row("404 with a malformed Content-Type", true, answer(404, "text", "x"), O::kept);
        // Likewise, the body of an error answer must not be decoded, since these bytes would throw
        // in a successful one.
        row("410 with invalid UTF-8", true, answer(410, utf8, "\xC3\x28"), O::kept);

        // Without a charset (or with one we do not know): UTF-8 when the body is valid UTF-8.
        row("no charset: valid UTF-8 read as UTF-8", false, answer(200, "text/plain", kUtf8),
            O::replaced, kDecoded);
        row("no Content-Type: valid UTF-8", false, answer(200, nullptr, kUtf8), O::replaced,
            kDecoded);
        row("other parameters, no charset: valid UTF-8", false,
            answer(200, "text/plain; format=flowed", kUtf8), O::replaced, kDecoded);
        row("unknown charset: valid UTF-8", false,
            answer(200, "text/plain; charset=x-orvel-unknown", kUtf8), O::replaced, kDecoded);
        // F6 does not start a valid UTF-8 sequence, so every byte is read as one Latin-1 character
        // and A4 becomes U+00A4, not the euro sign.
        row("no charset: invalid UTF-8 read as Latin-1", false,
            answer(200, "text/plain",
                   "Gr\xF6\xDF"
                   "e \xA4"),
            O::replaced, QStringLiteral(u"Gr\u00F6\u00DFe \u00A4"));
        // Without its last byte the euro sign is left as E2 82, which makes the whole body
        // invalid. All of it is then read as Latin-1, not only the broken end.
        row("no Content-Type: UTF-8 cut mid-character read as Latin-1", false,
            answer(200, nullptr, kUtf8.chopped(1)), O::replaced, kAsLatin1.chopped(1));
        row("declared Latin-1 wins over valid UTF-8", false,
            answer(200, "text/plain; charset=iso-8859-1", kUtf8), O::replaced, kAsLatin1);
        row("charset=utf-8", false, answer(200, utf8, kUtf8), O::replaced, kDecoded);
        // Type and parameter names are matched without regard to case, and the quotes are not part
        // of the charset's name.
        row("charset quoted, upper case, after another parameter", false,
            answer(200, "Text/Plain; format=flowed; Charset=\"UTF-8\"", kUtf8), O::replaced,
            kDecoded);
        row("charset=iso-8859-1", false,
            answer(200, "text/plain; charset=iso-8859-1",
                   "Gr\xF6\xDF"
                   "e \xA4"),
            O::replaced, QStringLiteral(u"Gr\u00F6\u00DFe \u00A4"));
        // The byte order mark must not show up in the text. The newline is two bytes here, 0A 00,
        // so it can only be trimmed properly once the body is decoded.
        row("charset=utf-16 with a byte order mark", false,
            answer(200, "text/plain; charset=utf-16", utf16le(kDecoded + "\n")), O::replaced,
            kDecoded);
        row("white space around the parameter", false,
            answer(200, "text/plain ;  charset=utf-8", kUtf8), O::replaced, kDecoded);
        row("empty parameter after the charset", false,
            answer(200, "text/plain; charset=utf-8;", kUtf8), O::replaced, kDecoded);
        row("empty parameters only: valid UTF-8", false, answer(200, "text/plain;;", kUtf8),
            O::replaced, kDecoded);
        // Splitting the header at every semicolon would cut the quoted title in two and leave a
        // broken parameter.
        row("quoted parameter holding a semicolon", false,
            answer(200, "text/plain; title=\"a;b\"; charset=utf-8", kUtf8), O::replaced, kDecoded);

        // C3 must be followed by a byte from 80 to BF, and 28 is not one. With UTF-8 declared
        // there is no fallback to Latin-1, unlike the rows without a charset.
        row("invalid UTF-8 in a UTF-8 body", true, answer(200, utf8, "Notes \xC3\x28 more"),
            O::throws);
        row("truncated UTF-8 sequence at the end", false, answer(200, utf8, "Notes \xE2\x82"),
            O::throws);
        row("malformed Content-Type: no subtype", true, answer(200, "text", "Notes"), O::throws);
        row("malformed Content-Type: parameter without value", true,
            answer(200, "text/plain; charset", "Notes"), O::throws);
        row("malformed Content-Type: space in the type", true,
            answer(200, "text /plain; charset=utf-8", "Notes"), O::throws);
        row(
            "body cut off", true,
            [] {
                // The host stops after "Notes", which would pass as a complete text by itself. The
                // fetch must notice that the rest is missing and not show the fragment.
                QJsonObject cut =
                    answer(200, "text/plain; charset=utf-8", "Notes that end too early");
                cut.insert("cut_after", 5);
                return cut;
            }(),
            O::throws);

        row(
            "server that can gzip", false,
            [] {
                // The expected text is the 3000 characters without the newline, the same as if
                // nothing had been compressed.
                QJsonObject gzip =
                    answer(200, "text/plain; charset=utf-8", QByteArray(3000, 'x') + "\n");
                gzip.insert("gzip", true);
                return gzip;
            }(),
            O::replaced, QString(3000, QLatin1Char('x')));
        row(
            "server that can gzip, body cut off", true,
            [] {
                QJsonObject gzip = answer(200, "text/plain; charset=utf-8", kUtf8.repeated(2000));
                gzip.insert("gzip", true);
                gzip.insert("cut_after", 20);
                return gzip;
            }(),
            O::throws);

        // Notes are a page of text; a body past the cap is refused, announced or not.
        const QByteArray mebibyte(1024 * 1024, 'x');
        // 1048576 bytes are accepted and one more is refused, so the cap itself is still an
        // allowed size.
        row("exactly the 1 MiB cap", false, answer(200, utf8, mebibyte), O::replaced,
            QString::fromLatin1(mebibyte));
        row("one byte over the cap", true, answer(200, utf8, mebibyte + "x"), O::throws);
        row(
            "over the cap without Content-Length", true,
            [&] {
                // 20 MiB with no announced length, so the excess can only be noticed while the
                // bytes arrive.
                QJsonObject big = answer(200, utf8, mebibyte.repeated(20));
                big.insert("omit_content_length", true);
                return big;
            }(),
            O::throws);

        QTest::newRow("untrusted certificate")
            << Server::untrusted << true << QJsonObject() << O::throws << QString() << 0;
        QTest::newRow("no server")
            << Server::none << true << QJsonObject() << O::throws << QString() << 0;
        QTest::newRow("no server, no earlier success")
            << Server::none << false << QJsonObject() << O::throws << QString() << 0;
    }

    void fetch() {
        QFETCH(Server, server);
        QFETCH(bool, earlierSuccess);
        QFETCH(QJsonObject, route);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        QFETCH(int, logged);

        test::FakeServices fakes(m_temp.path());
        NetworkHttpClient http;
        fakes.services.http = &http;
        ReleaseNotes notes{fakes.services};
        // Counts the notifications of this object. It has to exist before the first fetch, because
        // signals sent earlier are not seen.
        QSignalSpy changed(&notes, &StateHolderBase::changed);

        QString before = kInitialReleaseNotes;
        if (earlierSuccess) {
            // This override lives only inside the block, so it is gone before the one for the
            // row's own server is set up below.
            test::WebHostOverride target(*m_host);
            m_host->setRoute(kNotesPath,
                             answer(200, "text/plain; charset=utf-8", kEarlier.toUtf8() + "\n"));
            QVERIFY(test::run(notes.getReleaseNotes()));
            QCOMPARE(*notes.value(), kEarlier);
            before = kEarlier;
            // Forget the preparing fetch: the checks at the end count only the request and the
            // notification of the fetch under test.
            m_host->clearRequests();
            changed.clear();
        }
        if (!route.isEmpty())
            m_host->setRoute(kNotesPath, route);

        const QString authority = m_servers.authority(server, *m_host);
        QVERIFY2(!authority.isEmpty(), qPrintable(m_servers.failure()));
        test::WebHostOverride target(authority);

        if (outcome == Outcome::throws) {
            // Besides the exception, a failed fetch must leave the text alone and send no signal,
            // or a view would refresh for nothing.
            QVERIFY_THROWS_EXCEPTION(OrvelError, test::run(notes.getReleaseNotes()));
            QCOMPARE(*notes.value(), before);
            QCOMPARE(changed.count(), 0);
        } else {
            bool replaced = false;
            // An exception here is unexpected. Catching it puts its message into the test's
            // output.
            try {
                replaced = test::run(notes.getReleaseNotes());
            } catch (const std::exception& error) {
                QFAIL(qPrintable(
                    QStringLiteral("the fetch threw: %1").arg(QString::fromUtf8(error.what()))));
            }
            // The return value, the text and the signal must agree: true comes with the new text
            // and one signal, false with the old text and none.
            QCOMPARE(replaced, outcome == Outcome::replaced);
            QCOMPARE(*notes.value(), replaced ? text : before);
            QCOMPARE(changed.count(), replaced ? 1 : 0);
        }

        const QList<test::TestHttpsHost::Request> expected =
            logged
                ? QList<test::TestHttpsHost::Request>{{QStringLiteral("GET"), kNotesPath, logged}}
                : QList<test::TestHttpsHost::Request>{};
        QCOMPARE(m_host->requests(), expected);
        if (server == Server::untrusted)
            QVERIFY(m_servers.untrusted()->requests().isEmpty());
    }

    // A host that answers too slowly ends the fetch, so no press leaves a request open.
    void slowHost_data() {
        QTest::addColumn<int>("bytes");   // sent at a time
        QTest::addColumn<int>("everyMs"); // pause after each
        // One byte, then a pause of 60 seconds: the stall limit of 1000 ms set below has to end
        // this.
        QTest::newRow("silent after the headers") << 1 << 60000;
        // 4 bytes every 100 ms never leave a full second of silence, so the stall limit does not
        // apply. About 60 bytes arrive per 1500 ms window, and the 6000 bytes would take 150
        // seconds, so the minimum amount per window has to end it.
        QTest::newRow("a drip") << 4 << 100;
    }

    void slowHost() {
        QFETCH(int, bytes);
        QFETCH(int, everyMs);
        QJsonObject route = answer(200, "text/plain; charset=utf-8", QByteArray(6000, 'n'));
        route.insert("drip", QJsonObject{{"bytes", bytes}, {"every_ms", everyMs}});
        m_host->setRoute(kNotesPath, route);
        test::WebHostOverride target(*m_host);

        test::FakeServices fakes(m_temp.path());
        // The limits in use, with windows short enough for a test.
        TransferLimits limits = NetworkHttpClient::textLimits();
        // Changed before the client is constructed, since the client receives the limits through
        // its constructor.
        limits.stall = std::chrono::milliseconds(1000);
        limits.window = std::chrono::milliseconds(1500);
        NetworkHttpClient http(limits);
        fakes.services.http = &http;
        ReleaseNotes notes{fakes.services};

        QVERIFY_THROWS_EXCEPTION(OrvelError, test::run(notes.getReleaseNotes()));
        QCOMPARE(*notes.value(), kInitialReleaseNotes);
    }

    void everySuccessNotifiesOnceEvenWithTheSameText() {
        test::FakeServices fakes(m_temp.path());
        NetworkHttpClient http;
        fakes.services.http = &http;
        test::WebHostOverride target(*m_host);
        ReleaseNotes notes{fakes.services};
        QSignalSpy changed(&notes, &StateHolderBase::changed);

        // The host's built-in notes, twice, then a failure, then the same notes again.
        QVERIFY(test::run(notes.getReleaseNotes()));
        const QString first = *notes.value();
        QVERIFY(first.startsWith(QStringLiteral("Orvel firmware")));
        // The same text arrives again, and the count of 2 below shows that a success is announced
        // even when the value does not change.
        QVERIFY(test::run(notes.getReleaseNotes()));
        QCOMPARE(changed.count(), 2);

        // The route hides the built-in notes, and clearRoutes() brings them back for the last
        // fetch.
        m_host->setRoute(kNotesPath, answer(503, "text/plain", "busy"));
        QVERIFY(!test::run(notes.getReleaseNotes()));
        m_host->clearRoutes();
        QVERIFY(test::run(notes.getReleaseNotes()));
        QCOMPARE(*notes.value(), first);
        // Three successes and no signal for the 503 between them.
        QCOMPARE(changed.count(), 3);
        // All four fetches reached the host, so none was answered from a cache.
        QCOMPARE(m_host->requests().size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestReleaseNotes)
#include "tst_release_notes.moc"
