// Text from devices and file names as the terminal and the log show it: control characters
// escaped, everything else (other scripts, backslashes) as it is; the executable, which
// escapes without Qt, alike.
#include "app/launch.h"
#include "core/printable.h"

#include <QTest>

using namespace orvel;

// Two tables of input and expected text drive the escaping functions. The first goes through both
// printable and launch::printable, so a row added there binds both to the same output. The second
// feeds raw bytes to printableName, which has to tell valid UTF-8, shown decoded, from stray
// bytes, shown one by one as hex.
class TestPrintable : public QObject {
    Q_OBJECT

private slots:
    void controlCharactersAreEscaped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("VO-000001") << QStringLiteral("VO-000001");
        QTest::newRow("an escape sequence")
            << QStringLiteral("SN\x1b]0;owned\x07") << QStringLiteral("SN\\x1b]0;owned\\x07");
        QTest::newRow("clear screen")
            << QStringLiteral("\x1b[2J\x1b[H") << QStringLiteral("\\x1b[2J\\x1b[H");
        QTest::newRow("TAB, LF, CR")
            << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\\tb\\nc\\rd");
        QTest::newRow("NUL and DEL")
            << (QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0x7f))
            << QStringLiteral("a\\x00b\\x7f");
        // One character, U+009B, shows as \x9b. In the UTF-8 that launch::printable gets it is the
        // two bytes c2 9b, so escaping byte by byte would give a different text.
        QTest::newRow("C1 CSI") << QString::fromUtf16(u"\u009b31m") << QStringLiteral("\\x9b31m");
        QTest::newRow("right-to-left override")
            << QString::fromUtf16(u"abc\u202Efed") << QStringLiteral("abc\\u202efed");
        QTest::newRow("other scripts stay")
            << QString::fromUtf16(u"Größe 設定") << QString::fromUtf16(u"Größe 設定");
        QTest::newRow("a backslash stays") << QStringLiteral("C:\\fw") << QStringLiteral("C:\\fw");
    }
    void controlCharactersAreEscaped() {
        QFETCH(QString, text);
        QTEST(printable(text), "shown");
        // The executable's own, for the paths it names before any Qt is loaded: the same.
        QTEST(QString::fromStdString(launch::printable(text.toStdString())), "shown");
    }

    void namesThatAreNotUtf8ShowTheirBytes_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8") << QByteArray("/tmp/Größe.dfu")
                               << QString::fromUtf16(u"/tmp/Größe.dfu");
        // The literal is split because a hex escape takes every hex digit after it: \xdfe would be
        // one number. 0xdf opens a two-byte sequence, but e cannot continue it, so 0xdf is escaped
        // and e stays.
        QTest::newRow("Latin-1 byte") << QByteArray("/tmp/Gr\xf6\xdf"
                                                    "e.dfu")
                                      << QStringLiteral("/tmp/Gr\\xf6\\xdfe.dfu");
        QTest::newRow("a lone continuation byte") << QByteArray("a\x80"
                                                                "b")
                                                  << QStringLiteral("a\\x80b");
        QTest::newRow("cut-off sequence at the end")
            << QByteArray("a\xe2\x82") << QStringLiteral("a\\xe2\\x82");
        // c0 af is a two-byte spelling of the slash, 0x2f. UTF-8 allows only the shortest form, so
        // both bytes are shown instead of a slash.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << QStringLiteral("a\\xc0\\xafb");
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xed\\xa0\\x80");
        QTest::newRow("four bytes")
            << QByteArray("\xf0\x9f\x99\x82") << QString::fromUtf16(u"\U0001F642");
        // Valid UTF-8, yet the ESC is still escaped: being decodable does not exempt a control
        // character.
        QTest::newRow("control byte")
            << QByteArray("/dev/tty\x1b[31m") << QStringLiteral("/dev/tty\\x1b[31m");
    }
    void namesThatAreNotUtf8ShowTheirBytes() {
        QFETCH(QByteArray, name);
        QTEST(printableName(name), "shown");
    }
};

QTEST_GUILESS_MAIN(TestPrintable)
#include "tst_printable.moc"
