// The serial bootloader entry: what it opens and sets, how long the line stays open, and which
// failures raise what.
#include "await.h"
#include "core/bootloader_entry.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"
#include "platform/failures.h"

#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

using namespace orvel;

namespace {
const QString kOpen = QStringLiteral("open /dev/ttyACM0");
const QString kTouch = QStringLiteral("configure baud=1200 rts=1 dtr=0 bits=8 stop=1");
const QString kClose = QStringLiteral("close /dev/ttyACM0");
} // namespace

class TestBootloaderEntry : public QObject {
    Q_OBJECT

private slots:
    void opensSetsTheTouchAndLeavesTheLineOpen() {
        test::FakeServices fakes;
        std::unique_ptr<SerialLine> line = enterBootloader(fakes.serial, "/dev/ttyACM0");
        QVERIFY(line);
        QCOMPARE(fakes.serial.calls, (QStringList{kOpen, kTouch}));
        QCOMPARE(fakes.serial.openLines, 1);

        // Dropping the line closes it.
        line.reset();
        QCOMPARE(fakes.serial.calls, (QStringList{kOpen, kTouch, kClose}));
        QCOMPARE(fakes.serial.openLines, 0);
    }

    void failingCalls_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("raises"); // the exception's class, or empty
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("lineOpen");

        QTest::newRow("open refused: EACCES")
            << "open" << EACCES << "PermissionError" << QStringList{kOpen} << false;
        QTest::newRow("open refused: EPERM")
            << "open" << EPERM << "PermissionError" << QStringList{kOpen} << false;
        QTest::newRow("open busy")
            << "open" << EBUSY << "SerialPortError" << QStringList{kOpen} << false;
        QTest::newRow("open fails without a code")
            << "open" << 0 << "" << QStringList{kOpen} << false;
        QTest::newRow("configure with a system error: closed on the way out")
            << "configure" << EIO << "SerialPortError" << QStringList{kOpen, kTouch, kClose}
            << false;
        QTest::newRow("configure fails without a code")
            << "configure" << 0 << "" << QStringList{kOpen, kTouch} << true;
    }

    void failingCalls() {
        QFETCH(QString, call);
        QFETCH(int, code);
        QFETCH(QString, raises);
        QFETCH(QStringList, calls);
        QFETCH(bool, lineOpen);

        test::FakeServices fakes;
        fakes.serial.failures[call] = code;
        std::unique_ptr<SerialLine> line;
        QString raised;
        int raisedCode = 0;
        try {
            line = enterBootloader(fakes.serial, "/dev/ttyACM0");
        } catch (const PermissionError& e) {
            raised = QStringLiteral("PermissionError");
            raisedCode = e.code();
            QVERIFY(
                QString::fromUtf8(e.what()).contains(QStringLiteral("fake error %1").arg(code)));
        } catch (const SerialPortError& e) {
            raised = QStringLiteral("SerialPortError");
            raisedCode = e.code();
        }
        QCOMPARE(raised, raises);
        QCOMPARE(raisedCode, raises.isEmpty() ? 0 : code);
        QCOMPARE(fakes.serial.calls, calls);
        QCOMPARE(line != nullptr, lineOpen);
        QCOMPARE(fakes.serial.openLines, lineOpen ? 1 : 0);
    }

    // The line stays open through the run and is closed when it ends, once per run.
    void eachRunOpensAndClosesTheLineOnce() {
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        // The touch comes once the firmware and the tool are ready; then no bootloader shows.
        fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] = test::fakeTool("exit 0");
        fakes.usb.listings = {{}};
        UpdaterCore core{fakes.services};
        // Still listed when each run asks again right before its touch.
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0")};
        const auto port = std::make_shared<PortHandle>(fakes.serial.ports.first());
        // Lines open as each status is shown: none while preparing, one from the touch on,
        // through the run's failure.
        QList<int> openAtStatus;
        UpdateEngine* engine = &core.updateEngine();
        engine->watch(engine, [&] { openAtStatus.append(fakes.serial.openLines); });
        for (int i = 0; i < 3; ++i)
            test::run(core.updateEngine().updateOrvelDevice(port));
        QCOMPARE(fakes.serial.calls, (QStringList{kOpen, kTouch, kClose, kOpen, kTouch, kClose,
                                                  kOpen, kTouch, kClose}));
        QCOMPARE(fakes.serial.openLines, 0);
        QCOMPARE(openAtStatus, (QList<int>{0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}));
    }
};

QTEST_GUILESS_MAIN(TestBootloaderEntry)
#include "tst_bootloader_entry.moc"
