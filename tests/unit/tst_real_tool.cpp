// The packed flashing tool is Debian's real dfu-util: with no device attached it exits 74,
// and the run ends as a flashing failure carrying that code.
#include "await.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

class TestRealTool : public QObject {
    Q_OBJECT

private slots:
    void noDeviceMeansExit74() {
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        ResourceAssets packed;
        fakes.services.assets = &packed;
        // The probe sees a bootloader, but dfu-util itself finds no device on this machine.
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.downloader.body = QByteArray(4096, '\x5a');
        UpdaterCore core{fakes.services};
        UpdateEngine* engine = &core.updateEngine();

        test::run(engine->updateOrvelDevice(nullptr));

        const UpdateStatus last = *engine->value();
        QCOMPARE(last, UpdateStatus(UpdateError(74, ErrorType::Update), 0.0, Stage::Complete));
        QVERIFY(fakes.console.lines.contains(QStringLiteral("stdout: dfu-util 0.11")));
        QVERIFY(fakes.console.lines.join('\n').contains(
            QStringLiteral("No DFU capable USB device available")));
        QVERIFY(fakes.console.lines.contains(QStringLiteral("Failed to complete update util")));
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/Orvel.dfu")));
        // Only the Windows tool needs the DLL; this build does not pack it.
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/libusb-1.0.dll")));
    }
};

QTEST_GUILESS_MAIN(TestRealTool)
#include "tst_real_tool.moc"
