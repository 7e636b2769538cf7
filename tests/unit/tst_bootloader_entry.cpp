// The serial bootloader entry: the library calls in their order, the configuration kept on
// the handle, and which failures raise.
#include "await.h"
#include "fakes.h"
#include "platform/failures.h"
#include "core/device_list.h"
#include "core/updater_core.h"
#include "core/update_engine.h"

#include <QTest>

using namespace orvel;

namespace {
const QStringList kApplications{
    "set_baudrate 1200",
    "set_config baud=1200 rts=1 dtr=1 bits=8 stop=1",
    "set_rts 1",
    "set_dtr 0",
    "set_bits 8",
    "set_stopbits 1",
    "set_config baud=1200 rts=1 dtr=0 bits=8 stop=1",
};
} // namespace

class TestBootloaderEntry : public QObject {
    Q_OBJECT

private slots:
    void callsInOrderAndTheConfigurationIsKept() {
        test::FakeServices fakes;
        fakes.serial.ports = {{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle Ltd"), {}}};
        UpdaterCore scope{fakes.services};
        const PortHandlePtr port = portHandleByName(fakes.serial, "/dev/ttyACM0");

        QVERIFY(test::run(scope.updateEngine().prepareDevice(port)));
        QCOMPARE(fakes.serial.calls, (QStringList{"open 2", "new_config", "get_config"} + kApplications));
        // The port stays open after the step itself.
        QCOMPARE(fakes.serial.openPorts, 1);

        // A later run on the same handle reuses the configuration without reading the port,
        // so its first application carries the line state the previous run left in it.
        port->close();
        fakes.serial.calls.clear();
        QVERIFY(test::run(scope.updateEngine().prepareDevice(port)));
        QStringList again = QStringList{"open 2"} + kApplications;
        again[2] = QStringLiteral("set_config baud=1200 rts=1 dtr=0 bits=8 stop=1");
        QCOMPARE(fakes.serial.calls, again);
        QCOMPARE(fakes.serial.liveConfigs(), 1);
    }

    void configurationIsFreedWithItsHandle() {
        test::FakeServices fakes;
        fakes.serial.ports = {{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle Ltd"), {}}};
        UpdaterCore scope{fakes.services};
        {
            const PortHandlePtr port = portHandleByName(fakes.serial, "/dev/ttyACM0");
            test::run(scope.updateEngine().prepareDevice(port));
        }
        QCOMPARE(fakes.serial.liveConfigs(), 0);
        QCOMPARE(fakes.serial.openPorts, 0);
        QCOMPARE(fakes.serial.livePortRecords(), 0);
    }

    void failingCalls_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("rc");
        QTest::addColumn<int>("errnoValue");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<int>("callsMade");

        const int all = 3 + int(kApplications.size());
        QTest::newRow("open fails: not examined") << "open" << int(sp::ErrFail) << 2 << false << all;
        QTest::newRow("get_config with a system error") << "get_config" << int(sp::ErrFail) << 5 << true << 3;
        QTest::newRow("set_config with a system error") << "set_config" << int(sp::ErrFail) << 5 << true << 5;
        QTest::newRow("set_dtr with a system error") << "set_dtr" << int(sp::ErrFail) << 22 << true << 7;
        QTest::newRow("set_config without error code") << "set_config" << int(sp::ErrFail) << 0 << false << all;
        QTest::newRow("set_bits rejected without code") << "set_bits" << int(sp::ErrArg) << 0 << false << all;
    }

    void failingCalls() {
        QFETCH(QString, call);
        QFETCH(int, rc);
        QFETCH(int, errnoValue);
        QFETCH(bool, raises);
        QFETCH(int, callsMade);

        test::FakeServices fakes;
        fakes.serial.ports = {{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle Ltd"), {}}};
        fakes.serial.failingCall = call;
        fakes.serial.failingRc = rc;
        fakes.serial.failingErrno = errnoValue;
        UpdaterCore scope{fakes.services};
        const PortHandlePtr port = portHandleByName(fakes.serial, "/dev/ttyACM0");
        if (raises) {
            try {
                test::run(scope.updateEngine().prepareDevice(port));
                QFAIL("expected the library's error");
            } catch (const SerialPortError& e) {
                QCOMPARE(e.code(), errnoValue);
            }
        } else {
            QVERIFY(test::run(scope.updateEngine().prepareDevice(port)));
        }
        QCOMPARE(int(fakes.serial.calls.size()), callsMade);
    }

    void repeatedRunsDoNotLeakOpenPorts() {
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        fakes.serial.ports = {{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle Ltd"), {}}};
        fakes.downloader.status = DownloadStatus::failed;
        UpdaterCore scope{fakes.services};
        const PortHandlePtr port = portHandleByName(fakes.serial, "/dev/ttyACM0");
        for (int i = 0; i < 3; ++i)
            test::run(scope.updateEngine().updateOrvelDevice(port));
        QCOMPARE(fakes.serial.calls.count("open 2"), 3);
        QCOMPARE(fakes.serial.calls.count("close"), 3);
        QCOMPARE(fakes.serial.openPorts, 0);
        QCOMPARE(fakes.serial.calls.count("new_config"), 1);
    }
};

QTEST_GUILESS_MAIN(TestBootloaderEntry)
#include "tst_bootloader_entry.moc"
