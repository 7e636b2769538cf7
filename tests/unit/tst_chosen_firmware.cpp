// A firmware file chosen in the window is read once, when it is chosen: every run writes those
// bytes ("Try again" the same firmware), whatever becomes of the file on disk afterwards.
#include "await.h"
#include "core/firmware_check.h"
#include "core/local_firmware.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"
#include "test_host.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;
using orvel::test::dfuImage;
using orvel::test::readFile;
using orvel::test::writeFile;

namespace {
const QString kToolAsset = QStringLiteral("assets/util/dfu-util-linux");

QByteArray payload(int seed) {
    return test::firmwareBody(100 * 1024, seed);
}
} // namespace

class TestChosenFirmware : public QObject {
    Q_OBJECT

private slots:
    void aRefusedFileLeavesNoCopy_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("missing") << "nothing.dfu" << QByteArray() << "cannot be read";
        QTest::newRow("a folder") << "" << QByteArray() << "is a folder";
        QTest::newRow("cut short")
            << "cut.dfu" << dfuImage(payload(3)).chopped(100) << "does not end in a DFU suffix";
        QTest::newRow("another device") << "other.dfu" << dfuImage(payload(3), 0x1234, 0x5678)
                                        << "for another device (USB 1234:5678)";
    }

    void aRefusedFileLeavesNoCopy() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = name.isEmpty() ? dir.path() : dir.filePath(name);
        if (!bytes.isEmpty())
            writeFile(path, bytes);
        QByteArray copy("left from before");
        const std::optional<QString> verdict = readCheckedFirmware(path, copy);
        QVERIFY(verdict);
        QVERIFY2(verdict->contains(refusal), qPrintable(*verdict));
        QVERIFY(copy.isEmpty());
    }

    void aFileLargerThanFirmwareIsRefusedUnread() {
        QTemporaryDir dir;
        QFile large(dir.filePath("large.dfu"));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(FirmwareCheck::kMaxFileBytes + 1));
        large.close();
        QByteArray copy;
        const std::optional<QString> verdict = readCheckedFirmware(large.fileName(), copy);
        QVERIFY(verdict && verdict->contains("too large"));
        QVERIFY(copy.isEmpty());
    }

    // Chosen, then changed on disk (a build writing into it, another file saved over it): the
    // run and the run after it write what was chosen, and say the owner's file by its path.
    void everyRunWritesTheBytesReadWhenChosen_data() {
        QTest::addColumn<QByteArray>("laterOnDisk");
        QTest::newRow("other firmware") << dfuImage(payload(9));
        QTest::newRow("no firmware at all") << QByteArray("half-written");
        QTest::newRow("removed") << QByteArray();
    }

    void everyRunWritesTheBytesReadWhenChosen() {
        QFETCH(QByteArray, laterOnDisk);
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        UpdaterCore core{fakes.services};
        UpdateEngine& engine = core.updateEngine();
        fakes.assets.files[kToolAsset] = test::fakeTool("printf 'Download\\t[===] 100%%\\n'",
                                                        dir.filePath("dfu-util-linux.written"));
        fakes.usb.listings = {{test::orvelBootloader()}};
        QTemporaryDir own;
        const QByteArray chosen = dfuImage(payload(3));
        const QString file = writeFile(own.filePath("maker-fix.dfu"), chosen);

        QByteArray copy;
        QCOMPARE(readCheckedFirmware(file, copy), std::nullopt);
        engine.setFirmwareFile(file, copy);
        QFile::remove(file);
        if (!laterOnDisk.isEmpty())
            writeFile(file, laterOnDisk);

        for (int run = 0; run < 2; ++run) {
            QFile::remove(dir.filePath("dfu-util-linux.written"));
            fakes.console.lines.clear();
            test::run(engine.updateOrvelDevice(nullptr));
            QCOMPARE(engine.value()->reading(), StatusReading::Complete);
            QCOMPARE(readFile(dir.filePath("dfu-util-linux.written")), chosen);
            QCOMPARE(fakes.console.lines.first(),
                     QStringLiteral("Firmware file: \"%1\"").arg(file));
        }
        QCOMPARE(fakes.downloader.downloads, 0);
        // The runs' own copies are gone with their folders; the owner's file is as the owner
        // left it.
        for (const QString& folder : fakes.tempDir->made())
            QVERIFY(!QFile::exists(folder));
        QCOMPARE(readFile(file), laterOnDisk);
        // Cleared, the next run downloads again.
        engine.setFirmwareFile(QString());
        test::run(engine.updateOrvelDevice(nullptr));
        QCOMPARE(fakes.downloader.downloads, 1);
    }
};

QTEST_GUILESS_MAIN(TestChosenFirmware)
#include "tst_chosen_firmware.moc"
