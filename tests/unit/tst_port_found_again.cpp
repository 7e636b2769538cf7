// Where "Try again" finds the Orvel of the run before among a fresh scan's ports.
#include "core/selected_port.h"
#include "fakes.h"

#include <QTest>

using namespace orvel;

namespace {
// Data-driven test of findPortAgain: each row gives a handle from before and a fresh list, and one
// test body checks the kind of answer and the list entry it carries. The rows pin an order of
// evidence: the serial number decides first, the old port name settles a tie, and a tie it cannot
// settle gives several with no handle. A handle without a serial number does not match a port that
// has one.
PortHandlePtr port(const QByteArray& name, std::optional<QString> serial,
                   const QString& path = QStringLiteral("1-1")) {
    return std::make_shared<PortHandle>(test::orvelSerialPort(name, std::move(serial), path));
}
const std::optional<QString> kNoSerial = std::nullopt;
} // namespace

class TestPortFoundAgain : public QObject {
    Q_OBJECT

private slots:
    void findsTheOrvelWhereItIsNow_data() {
        QTest::addColumn<PortHandlePtr>("before");
        QTest::addColumn<QList<PortHandlePtr>>("now");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index"); // of the one found in `now`

        // Held as int to fit the kind column: QTest checks that a value streamed into a row has
        // its column's type.
        const int found = PortFoundAgain::found, none = PortFoundAgain::none,
                  several = PortFoundAgain::several;
        const PortHandlePtr before = port("/dev/ttyACM0", QStringLiteral("S1"));
        const PortHandlePtr bare = port("/dev/ttyACM0", kNoSerial);
        QTest::newRow("by its serial number, under another name and path")
            << before << QList<PortHandlePtr>{port("/dev/ttyACM1", QStringLiteral("S1"), "3-2")}
            << found << 0;
        QTest::newRow("its old name taken by another Orvel")
            << before
            << QList<PortHandlePtr>{port("/dev/ttyACM0", QStringLiteral("S2")),
                                    port("/dev/ttyACM1", QStringLiteral("S1"), "3-2")}
            << found << 1;
        // This port has the old name and the same default path 1-1, yet S2 is not S1, so neither
        // makes it a match.
        QTest::newRow("gone") << before
                              << QList<PortHandlePtr>{port("/dev/ttyACM0", QStringLiteral("S2"))}
                              << none << -1;
        // The match stands second, so taking the first port with S1 would give index 0 and fail.
        QTest::newRow("two give its serial number, one under its old name")
            << before
            << QList<PortHandlePtr>{port("/dev/ttyACM1", QStringLiteral("S1"), "3-2"),
                                    port("/dev/ttyACM0", QStringLiteral("S1"))}
            << found << 1;
        QTest::newRow("two give its serial number, neither under its old name")
            << before
            << QList<PortHandlePtr>{port("/dev/ttyACM1", QStringLiteral("S1"), "3-2"),
                                    port("/dev/ttyACM2", QStringLiteral("S1"), "3-3")}
            << several << -1;
        QTest::newRow("no serial number, alone under another name")
            << bare << QList<PortHandlePtr>{port("/dev/ttyACM1", kNoSerial, "3-2")} << found << 0;
        QTest::newRow("no serial number, one of two under its old name")
            << bare
            << QList<PortHandlePtr>{port("/dev/ttyACM1", kNoSerial, "3-2"),
                                    port("/dev/ttyACM0", kNoSerial)}
            << found << 1;
        QTest::newRow("no serial number, two elsewhere")
            << bare
            << QList<PortHandlePtr>{port("/dev/ttyACM1", kNoSerial, "3-2"),
                                    port("/dev/ttyACM2", kNoSerial, "3-3")}
            << several << -1;
        // Name and path are both unchanged here; the serial number alone rules the port out.
        QTest::newRow("no serial number: one with a serial number is another Orvel")
            << bare << QList<PortHandlePtr>{port("/dev/ttyACM0", QStringLiteral("S1"))} << none
            << -1;
    }
    void findsTheOrvelWhereItIsNow() {
        QFETCH(PortHandlePtr, before);
        QFETCH(QList<PortHandlePtr>, now);
        QFETCH(int, kind);
        QFETCH(int, index);
        const PortFoundAgain again = findPortAgain(*before, now);
        QCOMPARE(int(again.kind), kind);
        // Pointers are compared, so the handle must be the very object in `now`, not an equal
        // copy. An index of -1 means a null handle and keeps at() from being called out of range.
        QCOMPARE(again.handle, index < 0 ? nullptr : now.at(index));
    }
};

QTEST_GUILESS_MAIN(TestPortFoundAgain)
#include "tst_port_found_again.moc"
