// A firmware file of the owner's instead of the download: the check that judges it, the copy
// that the run writes from, and the run itself with every seam faked and a small script as the
// flashing tool.
#include "await.h"
#include "core/device_list.h"
#include "core/error_catalogue.h"
#include "core/firmware_check.h"
#include "core/local_firmware.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"
#include "test_host.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using namespace orvel;
using orvel::test::dfuImage;
using orvel::test::readFile;
using orvel::test::writeFile;

namespace {
const QString kToolAsset = QStringLiteral("assets/util/dfu-util-linux");

// A payload large enough to take several reads of the copy.
QByteArray payload() {
    return test::firmwareBody(200 * 1024, 3);
}

// The kinds of file the owner may hand in, each with the words its refusal must contain.
struct BadFile {
    const char* name;
    QByteArray bytes;
    const char* refusal;
};

QList<BadFile> badFiles() {
    const QByteArray good = dfuImage(payload());
    QByteArray flipped = good;
    flipped[1000] = char(flipped[1000] ^ 0x01);
    return {
        {"truncated", good.left(good.size() - 100), "does not end in a DFU suffix"},
        {"no suffix", payload(), "does not end in a DFU suffix"},
        {"another device", dfuImage(payload(), 0x1234, 0x5678),
         "for another device (USB 1234:5678)"},
        {"a changed byte", flipped, "CRC does not match"},
        {"empty", QByteArray(), "too short"},
    };
}
} // namespace

class TestLocalFirmware : public QObject {
    Q_OBJECT

private slots:
    void wholeOrvelFirmwareIsAcceptedInEitherIdentity_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("normal mode") << dfuImage(payload());
        QTest::newRow("bootloader") << dfuImage(payload(), 0x0483, 0xDF11);
        QTest::newRow("any device") << dfuImage(payload(), 0xFFFF, 0xFFFF);
    }
    void wholeOrvelFirmwareIsAcceptedInEitherIdentity() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("fw.dfu"), bytes);
        QCOMPARE(checkFirmwareFile(path), std::nullopt);
        const QString target = dir.filePath("copy/Orvel.dfu");
        QVERIFY(QDir().mkpath(dir.filePath("copy")));
        QCOMPARE(copyCheckedFirmware(path, target), std::nullopt);
        QCOMPARE(readFile(target), bytes);
    }

    void aRefusedFileSaysWhyAndLeavesTheTargetAsItWas_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");
        for (const BadFile& file : badFiles())
            QTest::newRow(file.name) << file.bytes << QString::fromLatin1(file.refusal);
    }
    void aRefusedFileSaysWhyAndLeavesTheTargetAsItWas() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("fw.dfu"), bytes);
        const std::optional<QString> checked = checkFirmwareFile(path);
        QVERIFY(checked);
        QVERIFY2(checked->contains(refusal), qPrintable(*checked));
        const QString target = writeFile(dir.filePath("Orvel.dfu"), "an earlier file");
        QCOMPARE(copyCheckedFirmware(path, target), checked);
        QCOMPARE(readFile(target), QByteArray("an earlier file"));
    }

    void filesThatCannotBeReadAreRefused() {
        QTemporaryDir dir;
        const std::optional<QString> missing = checkFirmwareFile(dir.filePath("nothing.dfu"));
        QVERIFY(missing && missing->contains("cannot be read"));
        const std::optional<QString> folder = checkFirmwareFile(dir.path());
        QVERIFY(folder && folder->contains("is a folder"));
        // Larger than any Orvel firmware: refused without being read (a sparse file).
        QFile large(dir.filePath("large.dfu"));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(FirmwareCheck::kMaxFileBytes + 1));
        large.close();
        const std::optional<QString> tooLarge = checkFirmwareFile(large.fileName());
        QVERIFY(tooLarge && tooLarge->contains("too large"));
    }

    // Chosen in the window, a FIFO (no writer: opening it would wait for ever), a device or a
    // folder is refused at once, by what the path is, without being opened.
    void whatIsNotAPlainFileIsRefusedWithoutOpeningIt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a FIFO") << QString() << "is a pipe, not a firmware file";
        QTest::newRow("a character device") << "/dev/zero"
                                            << "/dev/zero is a device, not a firmware file";
        QTest::newRow("a folder") << "/tmp"
                                  << "/tmp is a folder, not a firmware file";
    }
    void whatIsNotAPlainFileIsRefusedWithoutOpeningIt() {
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        if (path.isEmpty()) {
            path = dir.filePath("fw.dfu");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        QCOMPARE(notAPlainFile(path).value_or(QString()).contains(refusal), true);
        const std::optional<QString> checked = checkFirmwareFile(path);
        QVERIFY2(checked && checked->contains(refusal), qPrintable(checked.value_or("accepted")));
        const QString target = writeFile(dir.filePath("Orvel.dfu"), "an earlier file");
        QCOMPARE(copyCheckedFirmware(path, target), checked);
        QCOMPARE(readFile(target), QByteArray("an earlier file"));
    }

    // The command line's firmware, read once: from a FIFO whose writer comes later and writes
    // in pieces, from a file whose name is not UTF-8, from a plain file; an endless source is
    // cut off at the cap.
    void aSourceIsReadOnceIntoTheCopy() {
        QTemporaryDir dir;
        const QByteArray firmware = dfuImage(payload());
        const QString file = writeFile(dir.filePath("fw.dfu"), firmware);

        const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QProcess writer;
        // Opened by the writer only after the read began, and written in two pieces.
        writer.start("sh",
                     {"-c",
                      R"(sleep 0.3; { head -c 1000 "$1"; sleep 0.2; tail -c +1001 "$1"; } > "$2")",
                      "sh", file, QString::fromLocal8Bit(fifo)});
        QTemporaryFile copy;
        QVERIFY(copy.open());
        QCOMPARE(test::run(readFirmwareSource(fifo, copy)), std::nullopt);
        // The writer has usually ended while the read ran the event loop.
        if (writer.state() != QProcess::NotRunning)
            QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY(copy.flush());
        QCOMPARE(readFile(copy.fileName()), firmware);

        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/Gr\xf6\xdf"
                                                                  "e.dfu";
        QVERIFY(QFile::copy(file, dir.filePath("plain.dfu")));
        QCOMPARE(
            ::rename(QFile::encodeName(dir.filePath("plain.dfu")).constData(), latin1.constData()),
            0);
        QTemporaryFile second;
        QVERIFY(second.open());
        QCOMPARE(test::run(readFirmwareSource(latin1, second)), std::nullopt);
        QVERIFY(second.flush());
        QCOMPARE(readFile(second.fileName()), firmware);

        QTemporaryFile endless;
        QVERIFY(endless.open());
        const std::optional<QString> refusal = test::run(readFirmwareSource("/dev/zero", endless));
        QVERIFY(refusal && refusal->contains("too large"));
        QVERIFY(endless.size() <= FirmwareCheck::kMaxFileBytes);

        QTemporaryFile missing;
        QVERIFY(missing.open());
        const std::optional<QString> gone = test::run(readFirmwareSource(latin1 + ".not", missing));
        QVERIFY(gone);
        QVERIFY2(gone->contains("Gr\\xf6\\xdfe.dfu.not cannot be read: No such file or directory"),
                 qPrintable(*gone));
    }

    // The run with the owner's file: no download, the file's bytes reach the tool, and the
    // owner's file stays where it was (only the run's copy is removed).
    void aRunWritesTheOwnersFileInsteadOfTheDownload() {
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        UpdaterCore core{fakes.services};
        UpdateEngine& engine = core.updateEngine();
        // The tool keeps what it was given to write: the last argument.
        fakes.assets.files[kToolAsset] = test::fakeTool("printf 'Download\\t[===] 100%%\\n'",
                                                        dir.filePath("dfu-util-linux.written"));
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"))};
        const QByteArray firmware = dfuImage(payload());
        QTemporaryDir own;
        const QString file = writeFile(own.filePath("maker-fix.dfu"), firmware);

        engine.setFirmwareFile(file);
        test::run(
            engine.updateOrvelDevice(std::make_shared<PortHandle>(fakes.serial.ports.first())));

        QCOMPARE(engine.value()->reading(), StatusReading::Complete);
        QCOMPARE(fakes.downloader.downloads, 0);
        QCOMPARE(readFile(dir.filePath("dfu-util-linux.written")), firmware);
        QCOMPARE(readFile(file), firmware);
        // The run's copy went with the run's folder.
        const QString runFolder = fakes.tempDir->made().value(0);
        QVERIFY(!QFile::exists(runFolder));
        QCOMPARE(
            fakes.console.lines.mid(0, 2),
            (QStringList{QStringLiteral("Firmware file: \"%1\"").arg(file),
                         QStringLiteral("Firmware location: \"%1/Orvel.dfu\"").arg(runFolder)}));
        // The device was switched over, after the file had been judged.
        QVERIFY(fakes.serial.calls.contains("open /dev/ttyACM0"));
    }

    void aRefusedFileEndsTheRunBeforeTheDeviceIsTouched_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");
        for (const BadFile& file : badFiles())
            QTest::newRow(file.name) << file.bytes << QString::fromLatin1(file.refusal);
    }
    void aRefusedFileEndsTheRunBeforeTheDeviceIsTouched() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        UpdaterCore core{fakes.services};
        UpdateEngine& engine = core.updateEngine();
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"))};
        const QString file = writeFile(dir.filePath("fw.dfu"), bytes);

        engine.setFirmwareFile(file);
        test::run(
            engine.updateOrvelDevice(std::make_shared<PortHandle>(fakes.serial.ports.first())));

        const UpdateStatus status = *engine.value();
        QCOMPARE(status.reading(), StatusReading::Failure);
        QCOMPARE(status.failureKind(), ErrorType::FirmwareRefused);
        QVERIFY2(status.error().reason().contains(refusal), qPrintable(status.error().reason()));
        QCOMPARE(fakes.console.lines.last(),
                 QStringLiteral("Firmware file refused: ") + status.error().reason());
        // Not opened, no download, no USB probe, no tool.
        QVERIFY2(!fakes.serial.calls.contains("open /dev/ttyACM0"),
                 qPrintable(fakes.serial.calls.join(", ")));
        QCOMPARE(fakes.downloader.downloads, 0);
        QCOMPARE(fakes.usb.lists, 0);
        QVERIFY(!QFile::exists(dir.filePath("dfu-util-linux")));
        QCOMPARE(readFile(file), bytes);
        QVERIFY(!engine.isRunning());
        // The error page names the reason.
        const ErrorMessagePtr message = errorMessageFor(status);
        QCOMPARE(message->title(), QStringLiteral("Firmware file refused"));
        QVERIFY(message->steps().first().contains(refusal));
    }

    // Set back to empty, the next run downloads again.
    void anEmptyFileMeansTheDownload() {
        QTemporaryDir dir;
        test::FakeServices fakes(dir.path());
        UpdaterCore core{fakes.services};
        UpdateEngine& engine = core.updateEngine();
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.assets.files[kToolAsset] = "#!/bin/sh\nexit 0\n";
        engine.setFirmwareFile(writeFile(dir.filePath("bad.dfu"), "no firmware"));
        engine.setFirmwareFile(QString());
        test::run(engine.updateOrvelDevice(nullptr));
        QCOMPARE(fakes.downloader.downloads, 1);
        QCOMPARE(engine.value()->reading(), StatusReading::Complete);
    }
};

QTEST_GUILESS_MAIN(TestLocalFirmware)
#include "tst_local_firmware.moc"
