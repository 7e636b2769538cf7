// The update sequence: the exact statuses and console lines of every outcome, with the
// serial port, USB bus, clock and downloader faked and a small script as the flashing tool.
#include "await.h"
#include "core/device_list.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "engine_status.h"
#include "fakes.h"
#include "platform/failures.h"
#include "platform/run_log.h"
#include "test_host.h"

#include <QCryptographicHash>

#include <QFileInfo>
#include <QTimer>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {
const QString kToolAsset = QStringLiteral("assets/util/dfu-util-linux");
const QString kDetected = QStringLiteral("Orvel has been detected to be in bootloader mode!");
const QString kWaiting = QStringLiteral("waiting 5 more seconds for bootloader to appear...");
const QString kNotSeen = QStringLiteral(
    "Not seen restarting yet. If your Orvel does not start, unplug it and plug it in again.");

// A flashing tool whose write prints the given output and exits with the given code.
QByteArray toolScript(const QByteArray& output, int exitCode) {
    return test::fakeTool("printf '" + output + "'\nexit " + QByteArray::number(exitCode));
}

UpdateStatus status(int64_t code, ErrorType type, double progress,
                    std::optional<QString> stageName) {
    const std::optional<Stage> stage = stageName ? stageFromText(*stageName) : std::nullopt;
    if (stageName && !stage)
        qFatal("not a stage: %s", qPrintable(*stageName));
    return UpdateStatus(UpdateError(code, type), progress, std::move(stage));
}

// A tool whose write prints, then waits, silent, until the test creates the file named in
// $0.go (a shell's sleep runs as a second process of its group).
QByteArray waitingTool(const QByteArray& before, const QByteArray& after = {},
                       const QByteArray& first = {}) {
    return test::fakeTool(first + "echo $$ > \"$0.pid\"\nprintf '" + before +
                          "'\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; done\nprintf '" + after +
                          "'\nexit 0");
}

bool processGone(qint64 pid) {
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

const UpdateError kNoError{};

// One update run with everything faked; records every status the holder is given.
struct Run {
    QTemporaryDir dir;
    test::FakeServices fakes{dir.path()};
    UpdaterCore core{fakes.services};
    UpdateEngine* engine = &core.updateEngine();
    QList<UpdateStatus> statuses;
    // Each step the flashing tool was started for, its arguments, as the fake tool recorded them
    // (read when the writing ends, before the run's folder goes).
    QList<QStringList> toolSteps;

    Run() {
        engine->watch(engine, [this] { statuses.append(*engine->value()); });
        QObject::connect(engine, &UpdateEngine::writingChanged, engine, [this] {
            QFile args(toolPath() + QStringLiteral(".args"));
            if (engine->isWriting() || !args.open(QIODevice::ReadOnly))
                return;
            toolSteps.clear();
            for (const QString& step : QString::fromUtf8(args.readAll())
                                           .split(QStringLiteral("--\n"), Qt::SkipEmptyParts))
                toolSteps.append(step.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        });
        fakes.assets.files[kToolAsset] =
            toolScript("Download\\t[=========================] 100%%\\n", 0);
        fakes.usb.listings = {{test::orvelBootloader()}};
        // The Orvel a scan found, still there when the run asks again before the touch.
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"))};
    }
    // The latest run's folder, and its firmware and tool.
    QString runDir() const { return fakes.tempDir->made().value(fakes.tempDir->made().size() - 1); }
    QString firmwarePath() const { return runDir() + QStringLiteral("/Orvel.dfu"); }
    QString toolPath() const { return runDir() + QStringLiteral("/dfu-util-linux"); }
    PortHandlePtr orvelPort() {
        return std::make_shared<PortHandle>(
            test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1")));
    }
    // The Orvel at 1-1, its bootloader listed: its serial port goes once it is switched, until
    // the test brings it back.
    SerialPortInfo orvelThatSwitches() {
        const SerialPortInfo orvel =
            test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"), QStringLiteral("1-1"));
        fakes.serial.ports = {orvel};
        fakes.usb.listings = {{test::orvelBootloader("1-1")}};
        QObject::connect(engine, &UpdateEngine::stepChanged, engine, [this] {
            if (engine->step() == DeviceStep::waitingForBootloader)
                fakes.serial.ports.clear();
        });
        return orvel;
    }
    void start(PortHandlePtr port = nullptr) {
        test::run(engine->updateOrvelDevice(std::move(port)));
    }
};
} // namespace

Q_DECLARE_METATYPE(orvel::SerialPortInfo)

class TestUpdateSequence : public QObject {
    Q_OBJECT

private slots:
    void successWithAPort() {
        Run run;
        run.fakes.assets.files[kToolAsset] = toolScript(
            "Erase   \\t[====   ]  40%%\\rErase done.\\nDownload\\t[=======] 100%%\\n", 0);
        run.start(run.orvelPort());

        // The erase is the bar's first tenth; it is full only once every step is over.
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                   status(0, ErrorType::Unknown, 0.0, "update-working"),
                                   status(0, ErrorType::Unknown, 0.04, "update-working"),
                                   status(0, ErrorType::Unknown, 0.04, "update-working"),
                                   status(0, ErrorType::Unknown, 0.9, "update-working"),
                                   status(0, ErrorType::Unknown, 1.0, "update-working"),
                                   status(0, ErrorType::Unknown, 1.0, "update-complete"),
                               }));
        // The firmware and the tool are ready before the Orvel is touched; the write is read
        // back before it leaves its bootloader.
        QCOMPARE(run.fakes.console.lines,
                 (QStringList{
                     "Success!",
                     QStringLiteral("Saved to \"%1\"").arg(run.firmwarePath()),
                     QStringLiteral("Firmware location: \"%1\"").arg(run.firmwarePath()),
                     run.toolPath(),
                     kDetected,
                     kDetected,
                     "stdout: Erase   \t[====   ]  40%",
                     "stdout: Erase done.",
                     "stdout: Download\t[=======] 100%",
                     "Update util done!",
                     "Read back and compared: the firmware was written correctly",
                     // No USB path: nothing to know the Orvel by when it comes back.
                     kNotSeen,
                 }));
        QCOMPARE(run.fakes.clock.sleeps, (QList<std::chrono::milliseconds>{2s}));
        // The run's folder, with the firmware file and the tool, is gone with the run.
        QVERIFY(!QFile::exists(run.runDir()));
        // The port was switched over, then closed when the run ended.
        QCOMPARE(run.fakes.serial.calls,
                 (QStringList{"open /dev/ttyACM0", "configure baud=1200 rts=1 dtr=0 bits=8 stop=1",
                              "close /dev/ttyACM0"}));
        QCOMPARE(run.fakes.serial.openLines, 0);
        QVERIFY(!run.engine->isRunning());
    }

    // Three steps: the write (the device stays in its bootloader), the read-back of the
    // body's length into a new file, the leave.
    void toolGetsTheFixedCommandLines() {
        Run run;
        run.fakes.downloader.body = QByteArray(1000, 'b') + QByteArray(16, 's');
        QString args;
        run.fakes.assets.files[kToolAsset] = test::fakeTool("exit 0");
        connect(run.engine, &UpdateEngine::writingChanged, this, [&] {
            QFile file(run.toolPath() + QStringLiteral(".args"));
            if (!run.engine->isWriting() && file.open(QIODevice::ReadOnly))
                args = QString::fromUtf8(file.readAll());
        });
        run.start();
        const QStringList device{"-d", "0x16D0:0x0CC4,0x0483:0xdf11", "-a", "0", "-s"};
        const QStringList wanted =
            device + QStringList{"0x08000000", "-D", run.firmwarePath(), "--"} + device +
            QStringList{"0x08000000:1000", "-U", run.runDir() + "/read-back.bin", "--"} + device +
            QStringList{"0x08000000:leave", "--"};
        QCOMPARE(args.split('\n', Qt::SkipEmptyParts), wanted);
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    // What the device gives back decides, and only the whole image, equal, verifies: other
    // bytes, or fewer, end the run on the verification failure before the leave (the Orvel
    // stays in its bootloader), however the read-back ended; nothing at all from a device still
    // there (read-out protection stalls the first request) completes, not verified; a device
    // gone meanwhile, or a read that failed before any byte came back, is the tool's failure.
    // Each row: the read-back step's script (as dfu-util, it writes the file as blocks come),
    // whether the bootloader is still there afterwards, the lines from the read-back on, the
    // run's last status.
    void theWriteIsReadBack_data() {
        QTest::addColumn<QByteArray>("readBack");
        QTest::addColumn<bool>("stillThere");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<UpdateStatus>("last");
        const QByteArray stall =
            "echo 'dfu-util: dfuse_upload: libusb_control_transfer returned -9 "
            "(LIBUSB_ERROR_PIPE)' >&2; exit 74";
        const QString stallLine = "stderr: dfu-util: dfuse_upload: libusb_control_transfer "
                                  "returned -9 (LIBUSB_ERROR_PIPE)\n";
        const QString verified = "Read back and compared: the firmware was written correctly";
        const QString notVerified =
            "Written; this Orvel does not allow reading back, so the write was not verified";
        const QString toolFailed = "Failed to complete update util";
        const UpdateStatus complete = status(0, ErrorType::Unknown, 1.0, "update-complete");
        const UpdateStatus wrong = status(1, ErrorType::Verification, 0.0, "update-complete");
        const UpdateStatus failed = status(74, ErrorType::Update, 0.0, "update-complete");

        QTest::newRow("the same bytes")
            << QByteArray() << true << QStringList{verified, kNotSeen} << complete;
        QTest::newRow("a byte differs")
            << QByteArray("{ head -c 5 \"$0.flash\"; printf X; tail -c +7 \"$0.flash\"; } > "
                          "\"$last\"; exit 0")
            << true
            << QStringList{"Read back and compared: the Orvel's flash differs from the "
                           "firmware from byte 5 on"}
            << wrong;
        QTest::newRow("fewer bytes, all equal")
            << QByteArray("head -c 100 \"$0.flash\" > \"$last\"; exit 0") << true
            << QStringList{"The read-back stopped after 100 of 1000 bytes: the write is not "
                           "verified and the Orvel stays in its bootloader"}
            << wrong;
        QTest::newRow("nothing, device still there")
            << ": > \"$last\"; " + stall << true << QStringList{stallLine, notVerified, kNotSeen}
            << complete;
        QTest::newRow("nothing, device gone")
            << ": > \"$last\"; " + stall << false << QStringList{stallLine, toolFailed} << failed;
        QTest::newRow("part, then a stall: a byte differs")
            << "{ head -c 300 \"$0.flash\"; printf X; } > \"$last\"; " + stall << true
            << QStringList{stallLine, "Read back and compared: the Orvel's flash differs from "
                                      "the firmware from byte 300 on"}
            << wrong;
        QTest::newRow("part, then a stall: all equal")
            << "head -c 950 \"$0.flash\" > \"$last\"; " + stall << true
            << QStringList{stallLine, "The read-back stopped after 950 of 1000 bytes: the write "
                                      "is not verified and the Orvel stays in its bootloader"}
            << wrong;
        QTest::newRow("part, then the device gone")
            << "{ head -c 300 \"$0.flash\"; printf X; } > \"$last\"; " + stall << false
            << QStringList{stallLine, toolFailed} << failed;
        // The tool failed after the last block: what came back is the whole image.
        QTest::newRow("the whole image, then a failure")
            << "cp \"$0.flash\" \"$last\"; " + stall << true
            << QStringList{stallLine, verified, kNotSeen} << complete;
        QTest::newRow("device lost before any byte")
            << QByteArray("echo 'dfu-util: LIBUSB_ERROR_NO_DEVICE' >&2; exit 74") << true
            << QStringList{"stderr: dfu-util: LIBUSB_ERROR_NO_DEVICE\n", toolFailed} << failed;
    }
    void theWriteIsReadBack() {
        QFETCH(QByteArray, readBack);
        QFETCH(bool, stillThere);
        QFETCH(QStringList, lines);
        QFETCH(UpdateStatus, last);
        Run run;
        run.fakes.downloader.body = QByteArray(1000, 'b') + QByteArray(16, 's');
        run.fakes.assets.files[kToolAsset] = test::fakeTool("exit 0", {}, readBack);
        // Four looks: which bootloader the run writes, the probe's two before the write, one
        // after a failed read-back (is the device still there?).
        run.fakes.usb.listings = {{test::orvelBootloader()},
                                  {test::orvelBootloader()},
                                  {test::orvelBootloader()},
                                  stillThere ? QList<UsbDeviceRecord>{test::orvelBootloader()}
                                             : QList<UsbDeviceRecord>{}};
        run.start();
        const QStringList& console = run.fakes.console.lines;
        const qsizetype written = console.indexOf("Update util done!");
        QVERIFY2(written >= 0, qPrintable(console.join('\n')));
        QCOMPARE(console.mid(written + 1), lines);
        QCOMPARE(run.statuses.last(), last);
        // The leave runs only after a verified or a not verifiable write.
        const bool complete = last.reading() == StatusReading::Complete;
        QCOMPARE(run.toolSteps.size(), complete ? 3 : 2);
        QCOMPARE(
            run.engine->isWriteUnverified(),
            lines.contains(
                "Written; this Orvel does not allow reading back, so the write was not verified"));
    }

    // The run writes only the bootloader plugged in where its Orvel was, whatever else is on USB.
    void theToolIsPinnedToTheDevicesPort_data() {
        QTest::addColumn<QString>("portPath"); // empty: the run starts in the bootloader
        QTest::addColumn<QStringList>("bootloaders");
        QTest::addColumn<QString>("pinned"); // empty: nothing written
        QTest::newRow("its own port among others")
            << "2-1" << QStringList{"1-1", "2-1", "2-3"} << "2-1";
        QTest::newRow("a lone bootloader elsewhere is foreign")
            << "1-1" << QStringList{"1-2"} << "";
        QTest::newRow("from the bootloader: the only one") << "" << QStringList{"3-2.4"} << "3-2.4";
        QTest::newRow("from the bootloader: several are refused")
            << "" << QStringList{"1-1", "2-3"} << "";
    }

    void theToolIsPinnedToTheDevicesPort() {
        QFETCH(QString, portPath);
        QFETCH(QStringList, bootloaders);
        QFETCH(QString, pinned);
        Run run;
        QList<UsbDeviceRecord> listing;
        for (const QString& path : bootloaders)
            listing.append(test::orvelBootloader(path));
        run.fakes.usb.listings = {listing};
        if (!portPath.isEmpty())
            run.fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", "S1", portPath)};
        run.start(portPath.isEmpty() ? nullptr
                                     : std::make_shared<PortHandle>(
                                           test::orvelSerialPort("/dev/ttyACM0", "S1", portPath)));
        if (pinned.isEmpty()) {
            QCOMPARE(run.toolSteps, QList<QStringList>{});
            QCOMPARE(run.statuses.last().failureKind(), ErrorType::NoDriver);
            return;
        }
        // The write, the read-back and the leave: each at that port alone.
        QCOMPARE(run.toolSteps.size(), 3);
        for (const QStringList& step : run.toolSteps)
            QCOMPARE(step.mid(0, 6),
                     (QStringList{"-d", "0x16D0:0x0CC4,0x0483:0xdf11", "-p", pinned, "-a", "0"}));
        QCOMPARE(run.engine->devicePath(), std::optional<QString>(pinned));
        QCOMPARE(run.statuses.last().reading(), StatusReading::Complete);
    }

    void severalBootloadersAreNamedAndNoneIsWritten() {
        Run run;
        run.fakes.usb.listings = {{test::orvelBootloader("1-1"), test::orvelBootloader("2-3")}};
        run.start();
        QVERIFY(run.fakes.console.lines.contains("More than one bootloader is on USB (at 1-1, 2-3) "
                                                 "and nothing names the Orvel's: none is written"));
        QCOMPARE(run.toolSteps, QList<QStringList>{});
        QCOMPARE(run.statuses.last().failureKind(), ErrorType::NoDriver);
    }

    // "Try again" after a run that started in the bootloader: the same board, though another
    // bootloader has appeared meanwhile.
    void aSecondRunWithoutAPortKeepsTheFirstOnesDevice() {
        Run run;
        run.fakes.usb.listings = {{test::orvelBootloader("2-1")}};
        run.start();
        QCOMPARE(run.engine->devicePath(), std::optional<QString>(QStringLiteral("2-1")));
        run.fakes.usb.lists = 0;
        run.fakes.usb.listings = {{test::orvelBootloader("1-1"), test::orvelBootloader("2-1")}};
        run.toolSteps.clear();
        run.start();
        QCOMPARE(run.toolSteps.size(), 3);
        QCOMPARE(run.toolSteps[0].mid(2, 2), (QStringList{"-p", "2-1"}));
    }

    void withoutAPortTheSerialStepIsSkipped() {
        Run run;
        run.start();
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QCOMPARE(run.fakes.downloader.downloads, 1);
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    // A 1200-baud touch resets many other boards: a run handed some other port leaves it alone.
    void aPortThatIsNotAnOrvelIsNeverTouched() {
        Run run;
        run.start(std::make_shared<PortHandle>(
            test::serialPort("/dev/ttyACM3", "Uno", "Arduino LLC", "A1")));
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QCOMPARE(run.fakes.serial.openLines, 0);
        QVERIFY(run.fakes.console.lines.contains(
            "/dev/ttyACM3 is not an Orvel: it is left alone and the update goes on without the "
            "switch to the bootloader"));
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    // The touch asks afresh: a port the scan found that is gone, or that another board has
    // taken since (a reset Arduino now at /dev/ttyACM0, another Orvel), or whose Orvel is now
    // plugged in away from the path the run is pinned to, is left alone.
    void aPortThatChangedSinceTheScanIsNeverTouched_data() {
        QTest::addColumn<QList<SerialPortInfo>>("now");
        QTest::newRow("another board at that name")
            << QList<SerialPortInfo>{test::serialPort("/dev/ttyACM0", "Uno", "Arduino LLC", "A1"),
                                     test::orvelSerialPort("/dev/ttyACM1", QStringLiteral("S1"))};
        QTest::newRow("gone") << QList<SerialPortInfo>{
            test::orvelSerialPort("/dev/ttyACM1", QStringLiteral("S1"))};
        QTest::newRow("the same name without USB strings")
            << QList<SerialPortInfo>{test::serialPort("/dev/ttyACM0")};
        QTest::newRow("another Orvel at that name")
            << QList<SerialPortInfo>{test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S2"))};
        QTest::newRow("the Orvel at that name, now plugged in at another USB port")
            << QList<SerialPortInfo>{test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"),
                                                           QStringLiteral("3-2"))};
    }
    void aPortThatChangedSinceTheScanIsNeverTouched() {
        QFETCH(QList<SerialPortInfo>, now);
        Run run;
        PortHandlePtr found = run.orvelPort();
        run.fakes.serial.ports = now;
        run.start(found);
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        // Looked at when the run starts (is the Orvel still there?) and again right before the
        // touch, once the firmware and the tool are ready.
        QCOMPARE(run.fakes.serial.lists, 2);
        const qsizetype notAnOrvel = run.fakes.console.lines.indexOf(
            "/dev/ttyACM0 is not an Orvel: it is left alone and the update goes on without the "
            "switch to the bootloader");
        QVERIFY(notAnOrvel > run.fakes.console.lines.indexOf(run.toolPath()));
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    // An Orvel unplugged since the scan (in a tray, before its turn) ends its run at once:
    // nothing downloaded, touched or waited for. Where the run finds it in its bootloader at its
    // own USB port, it goes on as before, without the touch.
    void aRunWhoseOrvelIsGoneEndsAtOnce_data() {
        QTest::addColumn<QList<SerialPortInfo>>("ports");
        QTest::addColumn<QStringList>("bootloaders");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("no port, no bootloader")
            << QList<SerialPortInfo>{} << QStringList{} << false;
        QTest::newRow("another board at its name")
            << QList<SerialPortInfo>{test::serialPort("/dev/ttyACM0", "Uno", "Arduino LLC", "A1")}
            << QStringList{} << false;
        QTest::newRow("a bootloader at another port only")
            << QList<SerialPortInfo>{} << QStringList{"1-2"} << false;
        QTest::newRow("its bootloader at its port")
            << QList<SerialPortInfo>{} << QStringList{"1-2", "1-4"} << true;
    }
    void aRunWhoseOrvelIsGoneEndsAtOnce() {
        QFETCH(QList<SerialPortInfo>, ports);
        QFETCH(QStringList, bootloaders);
        QFETCH(bool, goesOn);
        Run run;
        run.fakes.serial.ports = ports;
        QList<UsbDeviceRecord> listing;
        for (const QString& path : bootloaders)
            listing.append(test::orvelBootloader(path));
        run.fakes.usb.listings = {listing};
        run.start(std::make_shared<PortHandle>(
            test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"), QStringLiteral("1-4"))));
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        if (goesOn) {
            QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
            QCOMPARE(run.toolSteps.size(), 3);
            QCOMPARE(run.toolSteps[0].mid(2, 2), (QStringList{"-p", "1-4"}));
            QVERIFY(!run.fakes.console.lines.join('\n').contains("no longer connected"));
            return;
        }
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(1, ErrorType::Unplugged, -1.0, std::nullopt),
                               }));
        QCOMPARE(run.fakes.console.lines,
                 (QStringList{"/dev/ttyACM0 is no longer connected and no bootloader is at its "
                              "USB port 1-4: nothing was touched"}));
        QCOMPARE(run.fakes.downloader.downloads, 0);
        QCOMPARE(run.fakes.clock.sleeps, QList<std::chrono::milliseconds>{});
        QCOMPARE(run.fakes.usb.lists, 1);
        QCOMPARE(run.fakes.tempDir->made(), QStringList{});
        QVERIFY(!run.engine->isRunning());
    }

    void downloadFailureEndsTheRun() {
        Run run;
        run.fakes.downloader.status = DownloadStatus::notFound;
        run.start(run.orvelPort());
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                   status(1, ErrorType::NoInternet, -1.0, std::nullopt),
                               }));
        QCOMPARE(run.fakes.console.lines,
                 (QStringList{"Download failed: HTTP status 503", "Download not successful"}));
        QCOMPARE(run.fakes.usb.lists, 0);
        QVERIFY(!QFile::exists(run.runDir()));
        // The Orvel is left as it was: its port was never opened.
        QCOMPARE(run.fakes.serial.calls, QStringList{});
    }

    void bootloaderNeverSeen() {
        Run run;
        run.fakes.usb.listings = {{test::usbDevice(0x0483, 0x5740)}};
        run.start();
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                   status(0, ErrorType::Unknown, 0.0, "update-working"),
                                   status(1, ErrorType::NoDriver, -1.0, std::nullopt),
                                   status(1, ErrorType::NoDriver, -1.0, "update-complete"),
                               }));
        // A look for the bootloader to write, when the run starts, then the probe's seven.
        QCOMPARE(run.fakes.usb.lists, 8);
        QCOMPARE(run.fakes.console.lines.count(kWaiting), 6);
        QCOMPARE(run.fakes.console.lines.count(kDetected), 0);
        QCOMPARE(run.fakes.clock.sleeps,
                 (QList<std::chrono::milliseconds>{2s, 5s, 5s, 5s, 5s, 5s, 5s}));
        // The run's folder goes with the run, whatever its outcome.
        QVERIFY(!QFile::exists(run.runDir()));
    }

    void foundOnTheThirdPassThenGone() {
        Run run;
        // The run's first look, for the bootloader to write, finds none yet.
        run.fakes.usb.listings = {{}, {}, {}, {test::orvelBootloader()}, {}};
        run.start();
        QCOMPARE(run.fakes.usb.lists, 5);
        QCOMPARE(run.fakes.console.lines.count(kWaiting), 2);
        QCOMPARE(run.fakes.console.lines.count(kDetected), 1);
        QCOMPARE(run.statuses.mid(2), (QList<UpdateStatus>{
                                          status(1, ErrorType::NoDriver, -1.0, std::nullopt),
                                          status(1, ErrorType::NoDriver, -1.0, "update-complete"),
                                      }));
    }

    void toolExitCodeIsAFailure_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int64_t>("code");
        QTest::newRow("exit 74") << toolScript("dfu-util: No DFU capable USB device available\\n",
                                               74)
                                 << int64_t(74);
        // Killed by a signal: QProcess reports a crash; it must never pass as success.
        QTest::newRow("killed") << test::fakeTool("printf 'Download 50%%\\n'\nkill -9 $$")
                                << int64_t(128 + 9);
    }

    void toolExitCodeIsAFailure() {
        QFETCH(QByteArray, script);
        QFETCH(int64_t, code);
        Run run;
        run.fakes.assets.files[kToolAsset] = script;
        run.start();
        QCOMPARE(run.statuses.mid(run.statuses.size() - 2),
                 (QList<UpdateStatus>{status(code, ErrorType::Update, 0.0, std::nullopt),
                                      status(code, ErrorType::Update, 0.0, "update-complete")}));
        QVERIFY(run.fakes.console.lines.contains("Failed to complete update util"));
        QVERIFY(!run.fakes.console.lines.contains("Update util done!"));
        QVERIFY(!QFile::exists(run.firmwarePath()));
    }

    void runStartedWhileCarryingAnErrorKeepsIt() {
        Run run;
        test::EngineStatus::set(
            *run.engine, UpdateStatus(status(1, ErrorType::NoDriver, -1.0, "update-complete")));
        run.statuses.clear();
        run.start();
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(1, ErrorType::NoDriver, -1.0, "preparing-update"),
                                   status(1, ErrorType::NoDriver, -1.0, "update-working"),
                                   status(1, ErrorType::NoDriver, 0.9, "update-working"),
                                   status(1, ErrorType::NoDriver, 1.0, "update-working"),
                                   status(1, ErrorType::NoDriver, 1.0, "update-complete"),
                               }));
    }

    void resetErrorsBringsBackTheInitialStatus() {
        Run run;
        test::EngineStatus::set(
            *run.engine, UpdateStatus(status(1, ErrorType::NoDriver, -1.0, "update-complete")));
        run.statuses.clear();
        run.engine->resetErrors();
        QCOMPARE(run.statuses, QList<UpdateStatus>{UpdateStatus::initial()});
    }

    // Failures the sequence has no status for end on one that reads as an unknown failure,
    // so the update screen never waits for ever.
    void unclassifiedFailuresEndTheRun_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("tool asset missing") << "asset"
                                            << "not packed for this system";
        QTest::newRow("tool cannot start") << "exec"
                                           << "Cannot start";
        QTest::newRow("no temporary directory") << "tempdir"
                                                << "temporary directory";
        QTest::newRow("port cannot be configured") << "serial"
                                                   << "SerialPortError";
    }

    void unclassifiedFailuresEndTheRun() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Run run;
        PortHandlePtr port;
        if (fault == "asset")
            run.fakes.assets.files.clear();
        if (fault == "exec")
            run.fakes.assets.files[kToolAsset] = QByteArray("not an executable format");
        if (fault == "tempdir")
            run.core.services().tempDir = nullptr;
        if (fault == "serial") {
            port = run.orvelPort();
            run.fakes.serial.failures["configure"] = 5;
        }
        run.start(port);
        const UpdateStatus last = run.statuses.last();
        QCOMPARE(last.error(), kNoError);
        QCOMPARE(last.stage(), std::nullopt);
        QCOMPARE(last.reading(), StatusReading::Failure);
        QCOMPARE(last.failureKind(), ErrorType::Unknown);
        QVERIFY2(run.fakes.console.lines.last().startsWith("Update stopped: "),
                 qPrintable(run.fakes.console.lines.last()));
        QVERIFY2(run.fakes.console.lines.last().contains(message),
                 qPrintable(run.fakes.console.lines.last()));
        QVERIFY(!run.engine->isRunning());
        QCOMPARE(run.fakes.serial.openLines, 0);
    }

    void aSecondRunIsRefusedWhileOneIsInProgress() {
        Run run;
        auto first = run.engine->updateOrvelDevice(nullptr);
        QVERIFY(run.engine->isRunning());
        test::run(run.engine->updateOrvelDevice(nullptr));
        QCOMPARE(run.fakes.console.lines,
                 QStringList{"An update is already in progress; the new request was ignored."});
        test::run(std::move(first));
        QCOMPARE(run.fakes.downloader.downloads, 1);
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
        // Once it has ended, a new run may start.
        test::run(run.engine->updateOrvelDevice(nullptr));
        QCOMPARE(run.fakes.downloader.downloads, 2);
    }

    // Causes the owner can act on: a refused serial port, a refused bootloader, a file that
    // cannot be written. Each ends the run with its own kind; near misses keep theirs.
    void serialPortRefusal_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("permission");
        QTest::newRow("EACCES") << EACCES << true;
        QTest::newRow("EPERM") << EPERM << true;
        // Another failure to open ends the run as an unknown failure that names the system error.
        QTest::newRow("EBUSY") << EBUSY << false;
    }

    void serialPortRefusal() {
        QFETCH(int, code);
        QFETCH(bool, permission);
        Run run;
        PortHandlePtr port = run.orvelPort();
        run.fakes.serial.failures["open"] = code;
        run.start(port);
        if (permission) {
            QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                       status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                       status(code, ErrorType::Permission, 0.0, std::nullopt),
                                   }));
            // The firmware is ready before the port is opened.
            QCOMPARE(run.fakes.downloader.downloads, 1);
            QVERIFY(run.fakes.console.lines.last().startsWith("Update stopped: Permission denied"));
        } else {
            QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                       status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                       status(0, ErrorType::Unknown, 0.0, std::nullopt),
                                   }));
            QCOMPARE(run.fakes.downloader.downloads, 1);
            QCOMPARE(run.fakes.console.lines.last(),
                     QStringLiteral("Update stopped: SerialPortError: fake error %1, errno = %1")
                         .arg(code));
        }
        QCOMPARE(run.fakes.serial.openLines, 0);
        QVERIFY(!run.engine->isRunning());
    }

    void toolRefusedAccess_data() {
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<ErrorType>("kind");
        // dfu-util 0.11 on a bootloader the user may not open.
        QTest::newRow("access")
            << QByteArray(
                   "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 "
                   "(LIBUSB_ERROR_ACCESS)\\ndfu-util: No DFU capable USB device available\\n")
            << ErrorType::Permission;
        // The same words for a device that went away: not a permission problem.
        QTest::newRow("gone") << QByteArray(
                                     "dfu-util: Cannot open DFU device 0483:df11 found on devnum 7 "
                                     "(LIBUSB_ERROR_NO_DEVICE)\\n")
                              << ErrorType::Update;
    }

    void toolRefusedAccess() {
        QFETCH(QByteArray, stderrText);
        QFETCH(ErrorType, kind);
        Run run;
        run.fakes.assets.files[kToolAsset] =
            test::fakeTool("printf '" + stderrText + "' >&2\nexit 74");
        run.start();
        QCOMPARE(run.statuses.mid(run.statuses.size() - 2),
                 (QList<UpdateStatus>{status(74, kind, 0.0, std::nullopt),
                                      status(74, kind, 0.0, "update-complete")}));
        QVERIFY(run.fakes.console.lines.contains("Failed to complete update util"));
        QVERIFY(!QFile::exists(run.firmwarePath()));
    }

    // Standard error is printed as it came, each byte as the character with that code, and is
    // no progress: no status until the tool's failure.
    void standardErrorIsEchoedByteForByte() {
        Run run;
        run.fakes.assets.files[kToolAsset] =
            test::fakeTool("printf 'dfu-util: Warning: \\351\\n' >&2\nexit 74");
        run.start();
        QVERIFY2(
            run.fakes.console.lines.contains(QStringLiteral("stderr: dfu-util: Warning: \u00e9\n")),
            qPrintable(run.fakes.console.lines.join('|')));
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(0, ErrorType::Unknown, 0.0, "preparing-update"),
                                   status(0, ErrorType::Unknown, 0.0, "update-working"),
                                   status(74, ErrorType::Update, 0.0, std::nullopt),
                                   status(74, ErrorType::Update, 0.0, "update-complete"),
                               }));
    }

    void filesThatCannotBeSaved_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("the run's folder") << "folder";
        QTest::newRow("the download") << "download";
        QTest::newRow("the flashing tool") << "tool";
    }

    void filesThatCannotBeSaved() {
        QFETCH(QString, what);
        Run run;
        // A folder that cannot be: its parent is a plain file (root may write anywhere else).
        QFile plain(run.dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QString directory = run.dir.filePath("plain/orvel");
        // The tool's folder, where the run's own one does not let programs run.
        struct NoToolFolder final : TempDirLookup {
            FixedTempDir runs;
            QString tool;
            NoToolFolder(const QString& runs, const QString& tool) : runs(runs), tool(tool) {}
            QString newRunDirectory() override { return runs.newRunDirectory(); }
            QString toolDirectory(const QString&) override { return tool; }
        } noToolFolder(run.dir.path(), directory);
        if (what == "folder") {
            run.fakes.tempDir = std::make_unique<FixedTempDir>(directory);
            run.core.services().tempDir = run.fakes.tempDir.get();
        } else if (what == "download") {
            run.fakes.downloader.status = DownloadStatus::cannotSave;
        } else {
            run.core.services().tempDir = &noToolFolder;
        }
        run.start(run.orvelPort());
        if (what == "download")
            directory = run.runDir();
        const UpdateStatus last = run.statuses.last();
        QCOMPARE(last.error(), UpdateError(1, ErrorType::CannotSave, directory));
        QCOMPARE(last.stage(), std::nullopt);
        QCOMPARE(last.reading(), StatusReading::Failure);
        QVERIFY2(run.fakes.console.lines.last().startsWith("Update stopped: Cannot save in " +
                                                           directory),
                 qPrintable(run.fakes.console.lines.last()));
        // The download failure is printed as any other; all of them come before the Orvel is
        // touched or looked for.
        QCOMPARE(run.fakes.console.lines.contains("Download not successful"), what == "download");
        QCOMPARE(run.fakes.usb.lists, 0);
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QVERIFY(!run.engine->isRunning());
    }

    // The tool has no time limit; after a silence the hint shows, and output hides it.
    void silenceShowsTheHintAndOutputHidesIt() {
        Run run;
        run.engine->setSilenceLimit(20ms);
        run.fakes.assets.files[kToolAsset] = waitingTool("Download 40%%\\n", "Download 100%%\\n");
        auto task = run.engine->updateOrvelDevice(nullptr);
        // Silent after its first line (the fake's own set-up may be slower than the limit).
        QTRY_VERIFY(run.engine->isToolSilent() && run.engine->value()->progress() > 0);
        QCOMPARE(run.engine->value()->progress(), 0.42);
        QFile go(run.toolPath() + ".go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        test::run(std::move(task));
        QVERIFY(!run.engine->isToolSilent());
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    void outputHidesTheHintWhileTheToolRuns() {
        Run run;
        run.engine->setSilenceLimit(20ms);
        // Prints again once told to, then waits for a second file before it ends.
        run.fakes.assets.files[kToolAsset] = test::fakeTool(
            "printf 'Download 10%%\\n'\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
            "printf 'Download 50%%\\n'\nwhile [ ! -e \"$0.end\" ]; do sleep 0.05; done\nexit 0");
        auto task = run.engine->updateOrvelDevice(nullptr);
        // Silent after its first line (the fake's own set-up may be slower than the limit).
        QTRY_VERIFY(run.engine->isToolSilent() && run.engine->value()->progress() > 0);
        QList<bool> shown;
        connect(run.engine, &UpdateEngine::toolSilentChanged, this,
                [&] { shown.append(run.engine->isToolSilent()); });
        QFile go(run.toolPath() + ".go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        // The line hides the hint while the tool still runs, and the next silence shows it again.
        QTRY_COMPARE(shown, (QList<bool>{false, true}));
        QCOMPARE(run.engine->value()->progress(), 0.50);
        QVERIFY(run.engine->isRunning());
        QFile end(run.toolPath() + ".end");
        QVERIFY(end.open(QIODevice::WriteOnly));
        end.close();
        test::run(std::move(task));
        QVERIFY(!run.engine->isToolSilent());
    }

    // "Stop" ends the tool and all it started; the run ends as the tool's failure does.
    void stopEndsTheTool_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int64_t>("code");
        // A waiting shell with its sleep: SIGTERM to the group ends both.
        QTest::newRow("ends on SIGTERM")
            << waitingTool("Download 100%%\\n") << int64_t(128 + SIGTERM);
        // A tool that ignores SIGTERM gets SIGKILL after the grace time.
        QTest::newRow("ignores SIGTERM")
            << waitingTool("Download 100%%\\n", {}, "trap '' TERM\n") << int64_t(128 + SIGKILL);
    }

    void stopEndsTheTool() {
        QFETCH(QByteArray, script);
        QFETCH(int64_t, code);
        Run run;
        run.engine->setSilenceLimit(20ms);
        run.fakes.assets.files[kToolAsset] = script;
        auto task = run.engine->updateOrvelDevice(nullptr);
        QTRY_VERIFY(run.engine->isToolSilent() && QFile::exists(run.toolPath() + ".pid"));
        QFile pidFile(run.toolPath() + ".pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        run.engine->stopTool();
        test::run(std::move(task));
        QCOMPARE(run.statuses.mid(run.statuses.size() - 2),
                 (QList<UpdateStatus>{status(code, ErrorType::Update, 0.0, std::nullopt),
                                      status(code, ErrorType::Update, 0.0, "update-complete")}));
        QVERIFY(run.fakes.console.lines.contains("Stop pressed: ending the flashing tool"));
        QVERIFY(run.fakes.console.lines.contains("Failed to complete update util"));
        QVERIFY(!QFile::exists(run.firmwarePath()));
        QVERIFY(processGone(pid));
        QVERIFY(!run.engine->isToolSilent());
    }

    void stopWithoutAToolDoesNothing() {
        Run run;
        run.engine->stopTool();
        QCOMPARE(run.fakes.console.lines, QStringList{});
    }

    // The utility ends during a run: the tool is ended and reaped at once, the firmware removed.
    void endForExitEndsTheToolAndRemovesTheFirmware() {
        Run run;
        run.engine->setSilenceLimit(20ms);
        run.fakes.assets.files[kToolAsset] = waitingTool("Download 30%%\\n");
        auto task = run.engine->updateOrvelDevice(nullptr);
        QTRY_VERIFY(run.engine->isToolSilent() && QFile::exists(run.toolPath() + ".pid"));
        QFile pidFile(run.toolPath() + ".pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        QVERIFY(QFile::exists(run.firmwarePath()));
        // A download cut short would have left its saving file beside it.
        QFile partial(run.firmwarePath() + ".Ab3dE9");
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.close();

        run.engine->endForExit();
        // Reaped before it returns: no event loop turn needed; the run's folder is gone whole.
        QVERIFY(processGone(pid));
        QVERIFY(!QFile::exists(run.firmwarePath()));
        QVERIFY(!QFile::exists(partial.fileName()));
        QVERIFY(!QFile::exists(run.runDir()));
        QVERIFY(
            run.fakes.console.lines.contains("The utility is closing: ending the flashing tool"));
        // Were the loop to turn again, the run would end as a failure of the tool.
        test::run(std::move(task));
        QCOMPARE(run.statuses.last().failureKind(), ErrorType::Update);
    }

    // Each run writes the tool and the firmware into a folder of its own, gone when it ends.
    void eachRunHasAFolderOfItsOwn() {
        Run run;
        run.start();
        run.fakes.assets.files[kToolAsset] = toolScript("second tool 7%%\\n", 0);
        run.start();
        QVERIFY(run.fakes.console.lines.contains("stdout: second tool 7%"));
        const QStringList made = run.fakes.tempDir->made();
        QCOMPARE(made.size(), 2);
        QVERIFY(made[0] != made[1]);
        for (const QString& folder : made)
            QVERIFY2(!QFile::exists(folder), qPrintable(folder));
        QVERIFY(run.fakes.console.lines.contains(made[1] + QStringLiteral("/dfu-util-linux")));
    }

    // Another process holds the update lock: refused before anything is downloaded or
    // touched, naming that process, and the run log is left to the running update.
    void aRunWhileAnotherProcessUpdatesIsRefused() {
        Run run;
        FileRunLocks other(QFileInfo(run.fakes.runLocks.lockPath()).path());
        const RunLockResult held = other.take(QStringLiteral("command line"), QString());
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(held));
        runLog().end();
        const QString before = runLog().text();

        run.start(run.orvelPort());

        const QString holder = QStringLiteral("the command line (process %1)").arg(::getpid());
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   UpdateStatus(UpdateError::busy(holder), -1.0, std::nullopt)}));
        QCOMPARE(
            run.fakes.console.lines,
            QStringList{QStringLiteral("Another update is running, in %1: this one was not started")
                            .arg(holder)});
        QCOMPARE(run.fakes.downloader.downloads, 0);
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QCOMPARE(run.fakes.tempDir->made(), QStringList{});
        QCOMPARE(runLog().text(), before);
        QVERIFY(!run.engine->isRunning());
    }

    // Suspend and shutdown are held from the tool's start until it ends, and only then.
    void sleepIsHeldWhileTheToolWrites() {
        Run run;
        run.engine->setSilenceLimit(20ms);
        run.fakes.assets.files[kToolAsset] = waitingTool("Download 30%%\\n", "Download 100%%\\n");
        QList<bool> writing;
        connect(run.engine, &UpdateEngine::writingChanged, this,
                [&] { writing.append(run.engine->isWriting()); });
        auto task = run.engine->updateOrvelDevice(nullptr);
        QTRY_VERIFY(run.engine->isToolSilent() && QFile::exists(run.toolPath() + ".pid"));
        QCOMPARE(run.fakes.inhibitor.held, 1);
        QVERIFY(run.engine->isWriting());
        QFile go(run.toolPath() + ".go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        test::run(std::move(task));
        QCOMPARE(run.fakes.inhibitor.calls,
                 (QStringList{"take Writing Orvel firmware", "release"}));
        QCOMPARE(run.fakes.inhibitor.held, 0);
        QCOMPARE(writing, (QList<bool>{true, false}));
    }

    void sleepIsReleasedWhenTheToolCannotStart() {
        Run run;
        run.fakes.assets.files[kToolAsset] = QByteArray("not an executable format");
        run.start();
        QCOMPARE(run.fakes.inhibitor.calls,
                 (QStringList{"take Writing Orvel firmware", "release"}));
        QVERIFY(!run.engine->isWriting());
    }

    // Everything that can fail comes before the touch: a failed download, a refused file or a
    // folder that cannot be made leave the Orvel's port unopened.
    // A tray's stop while other devices write: a device not yet switched is left as it was,
    // and its next run is a run like any other.
    void aStopAskedBeforeTheSwitchLeavesTheOrvelUntouched() {
        Run run;
        run.engine->setClosingAfterWrite(true);
        run.start(run.orvelPort());
        QVERIFY(run.engine->wasStoppedUntouched());
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QCOMPARE(run.fakes.usb.lists, 0);
        QVERIFY(run.toolSteps.isEmpty());
        QVERIFY(run.fakes.console.lines.contains(
            "A stop was asked before this Orvel was switched to update mode: it is left as it "
            "was, not updated"));

        run.engine->setClosingAfterWrite(false);
        run.start(run.orvelPort());
        QVERIFY(!run.engine->wasStoppedUntouched());
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
    }

    // What was written is said once the write is over, before its read-back, from the check that
    // read the owner's file: from the file itself, or from the copy taken when it was chosen.
    void theWrittenFirmwareIsNamedByItsHashes_data() {
        QTest::addColumn<bool>("copy");
        QTest::newRow("the file") << false;
        QTest::newRow("the copy taken when it was chosen") << true;
    }
    void theWrittenFirmwareIsNamedByItsHashes() {
        QFETCH(bool, copy);
        Run run;
        const QByteArray body = test::firmwareBody(40000, 3);
        const QByteArray file = test::dfuImage(body);
        const QString path = test::writeFile(run.dir.filePath("mine.dfu"), file);
        run.engine->setFirmwareFile(path, copy ? std::optional<QByteArray>(file) : std::nullopt);
        run.start(run.orvelPort());
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        const QString fileSha =
            QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
        const QStringList& console = run.fakes.console.lines;
        const qsizetype done = console.indexOf("Update util done!");
        QVERIFY2(done >= 0, qPrintable(console.join('\n')));
        QCOMPARE(
            console.value(done + 1),
            QStringLiteral("Written: 40000 bytes, SHA-256 %1 (file SHA-256 %2)").arg(sha, fileSha));
        QCOMPARE(console.value(done + 2),
                 "Read back and compared: the firmware was written correctly");
        QVERIFY(run.engine->writtenFirmware());
        QCOMPARE(run.engine->writtenFirmware()->bytes, 40000);
    }

    // The Orvel before the touch, and the look for it after the request to restart: by USB path
    // and serial number, woken by device events, bounded by the clock. Each row: how it starts
    // (with its port, or in its bootloader alone), what shows after how many of the look's
    // rescans (an Orvel port NAME SERIAL PATH, or nothing), whether its bootloader stays, and
    // what the look makes of it.
    void theLookForTheRestart_data() {
        QTest::addColumn<bool>("fromPort");
        QTest::addColumn<int>("afterRescans");
        QTest::addColumn<QStringList>("comeback");
        QTest::addColumn<bool>("bootloaderStays");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("line");
        const int restarted = int(RestartOutcome::restarted),
                  notSeen = int(RestartOutcome::notSeen),
                  inBootloader = int(RestartOutcome::stillInBootloader);
        const QString back = "Your Orvel restarted (serial S1, /dev/ttyACM0) after ";
        const QString stillIn =
            "the new firmware did not start: the Orvel is still in its bootloader";
        QTest::newRow("back in time")
            << true << 3 << QStringList{"/dev/ttyACM0", "S1", "1-1"} << false << restarted << back;
        QTest::newRow("back at once")
            << true << 0 << QStringList{"/dev/ttyACM0", "S1", "1-1"} << false << restarted << back;
        // 15 s of rescans every 500 ms: the 31st never comes.
        QTest::newRow("back late") << true << 31 << QStringList{"/dev/ttyACM0", "S1", "1-1"}
                                   << false << notSeen << kNotSeen;
        QTest::newRow("back on another port name")
            << true << 2 << QStringList{"/dev/ttyACM4", "S1", "1-1"} << false << restarted
            << "Your Orvel restarted (serial S1, /dev/ttyACM4) after ";
        QTest::newRow("back in its bootloader")
            << true << 2 << QStringList{} << true << inBootloader << stillIn;
        QTest::newRow("another serial number at its path")
            << true << 2 << QStringList{"/dev/ttyACM0", "S2", "1-1"} << false << notSeen
            << kNotSeen;
        QTest::newRow("its serial number at another USB path")
            << true << 2 << QStringList{"/dev/ttyACM0", "S1", "1-2"} << false << notSeen
            << kNotSeen;
        QTest::newRow("never") << true << 0 << QStringList{} << false << notSeen << kNotSeen;
        QTest::newRow("a start in the bootloader, back at its path")
            << false << 2 << QStringList{"/dev/ttyACM1", "S7", "1-1"} << false << restarted
            << "Your Orvel restarted (serial S7, /dev/ttyACM1) after ";
    }
    void theLookForTheRestart() {
        QFETCH(bool, fromPort);
        QFETCH(int, afterRescans);
        QFETCH(QStringList, comeback);
        QFETCH(bool, bootloaderStays);
        QFETCH(int, outcome);
        QFETCH(QString, line);
        Run run;
        const SerialPortInfo orvel =
            test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("S1"), QStringLiteral("1-1"));
        run.fakes.serial.ports = fromPort ? QList<SerialPortInfo>{orvel} : QList<SerialPortInfo>{};
        run.fakes.serial.releases["/dev/ttyACM0"] = 0x0103;
        run.fakes.usb.listings = {{test::orvelBootloader("1-1")}};
        // Switched, the Orvel has no serial port until it restarts; its bootloader goes then,
        // unless it stays.
        QObject::connect(run.engine, &UpdateEngine::stepChanged, run.engine, [&] {
            if (run.engine->step() == DeviceStep::waitingForBootloader)
                run.fakes.serial.ports.clear();
            if (run.engine->step() == DeviceStep::leaving && !bootloaderStays)
                run.fakes.usb.listings = {{}};
        });
        int rescans = 0;
        const auto comeBack = [&] {
            if (!comeback.isEmpty()) {
                SerialPortInfo port =
                    test::orvelSerialPort(comeback[0].toUtf8(), comeback[1], comeback[2]);
                run.fakes.serial.ports = {port};
                run.fakes.serial.releases[port.name] = 0x0104;
            }
            run.fakes.deviceEvents.burst(3);
        };
        QObject::connect(run.engine, &UpdateEngine::proofChanged, run.engine, [&] {
            if (run.engine->isLookingForRestart() && rescans == 0 && afterRescans == 0)
                comeBack();
        });
        run.fakes.clock.onSleep = [&](std::chrono::milliseconds) {
            if (run.engine->isLookingForRestart() && ++rescans == afterRescans)
                comeBack();
        };
        run.start(fromPort ? std::make_shared<PortHandle>(orvel) : nullptr);

        QCOMPARE(int(run.engine->restartOutcome()), outcome);
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
        QVERIFY2(run.fakes.console.lines.last().startsWith(line),
                 qPrintable(run.fakes.console.lines.last()));
        // Bounded by the clock: 15 s of rescans at most, and none once it is back.
        std::chrono::milliseconds looked{0};
        for (const auto wait : run.fakes.clock.sleeps.mid(run.fakes.clock.sleeps.size() - rescans))
            looked += wait;
        QVERIFY(looked <= UpdateEngine::kRestartLimit);
        if (outcome == int(RestartOutcome::restarted)) {
            QCOMPARE(rescans, afterRescans);
            QVERIFY(run.engine->restartMs() >= 0);
            QCOMPARE(run.engine->orvelAfter()->port, comeback[0].toUtf8());
            QCOMPARE(run.engine->orvelAfter()->release, std::optional<uint16_t>(0x0104));
        } else {
            QCOMPARE(looked, UpdateEngine::kRestartLimit);
            QCOMPARE(run.engine->orvelAfter(), std::nullopt);
            QCOMPARE(run.engine->restartMs(), -1);
        }
        // The Orvel before: its port, its path and serial, and its release read once.
        if (fromPort) {
            QCOMPARE(run.engine->orvelBefore(),
                     (OrvelSighting{"/dev/ttyACM0", QStringLiteral("1-1"), QStringLiteral("S1"),
                                    0x0103}));
            QCOMPARE(
                run.fakes.serial.releaseLookups.count("/dev/ttyACM0"),
                outcome == int(RestartOutcome::restarted) && comeback[0] == "/dev/ttyACM0" ? 2 : 1);
        } else {
            QCOMPARE(run.engine->orvelBefore(), std::nullopt);
        }
    }

    // Once the read-back matched, the firmware is on the Orvel: a request to restart that fails
    // (or is ended when it stalls) completes the run, and the look follows. Without that proof
    // (a device that does not allow reading back) it is the tool's failure as before.
    void aFailedLeaveAfterAVerifiedWriteCompletes_data() {
        QTest::addColumn<bool>("readable");
        QTest::newRow("read back and matched") << true;
        QTest::newRow("not verifiable") << false;
    }
    void aFailedLeaveAfterAVerifiedWriteCompletes() {
        QFETCH(bool, readable);
        Run run;
        run.fakes.downloader.body = QByteArray(1000, 'b') + QByteArray(16, 's');
        const QByteArray refused =
            ": > \"$last\"; echo 'dfu-util: dfuse_upload: libusb_control_transfer returned -9 "
            "(LIBUSB_ERROR_PIPE)' >&2; exit 74";
        run.fakes.assets.files[kToolAsset] =
            test::fakeTool("exit 0", {}, readable ? QByteArray() : refused)
                .replace("*) exit 0 ;;", "*) exit 3 ;;");
        run.start(run.orvelPort());
        const QStringList& console = run.fakes.console.lines;
        const QString leaveFailed = "The request to restart did not complete; the firmware is "
                                    "already written and read back";
        if (readable) {
            QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
            QCOMPARE(console.mid(console.size() - 3),
                     (QStringList{"Read back and compared: the firmware was written correctly",
                                  leaveFailed, kNotSeen}));
        } else {
            QCOMPARE(run.statuses.last(), status(3, ErrorType::Update, 0.0, "update-complete"));
            QVERIFY(!console.contains(leaveFailed));
            QCOMPARE(console.last(), "Failed to complete update util");
        }
    }

    // The completion view's details: the hash shortened (whole in the copy), the releases as two
    // numbers only when both are known, "not given" never shown as a number.
    void theDetailsSayWhatWasProved() {
        ProofFacts facts;
        facts.sha256 =
            QByteArray::fromHex("3f9a0c12e4b7aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac21e");
        facts.bytes = 40000;
        facts.fileRelease = 0xFFFF;
        facts.verified = true;
        QCOMPARE(proofLines(facts),
                 (QStringList{"Written: 40,000 bytes \u00b7 SHA-256 3f9a0c12e4b7\u2026c21e",
                              "Read back and compared"}));
        QCOMPARE(proofLines(facts, true).first(),
                 "Written: 40,000 bytes \u00b7 SHA-256 "
                 "3f9a0c12e4b7aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac21e");
        facts.before = OrvelSighting{"/dev/ttyACM0", QStringLiteral("1-1"),
                                     QStringLiteral("VO-000123"), 0x0103};
        facts.after = OrvelSighting{"/dev/ttyACM0", QStringLiteral("1-1"),
                                    QStringLiteral("VO-000123"), 0x0104};
        facts.restart = RestartOutcome::restarted;
        facts.restartMs = 1800;
        QCOMPARE(proofLines(facts).mid(2),
                 (QStringList{"Your Orvel restarted (serial VO-000123, /dev/ttyACM0) after 1.8 s",
                              "USB release 1.03 \u2192 1.04"}));
        // Not back: the file's release stands for the new one; 0xFFFF before is no number.
        facts.after.reset();
        facts.restart = RestartOutcome::notSeen;
        facts.fileRelease = 0x0104;
        facts.before->release = 0xFFFF;
        facts.verified = false;
        facts.unreadable = true;
        QCOMPARE(proofLines(facts).mid(1),
                 (QStringList{"Not verified: this Orvel does not allow reading back", kNotSeen,
                              "USB release 1.04"}));
        facts.fileRelease = 0xFFFF;
        QCOMPARE(proofLines(facts).size(), 3);
    }

    // Device events wake the look: with the rescan's timer stalled, the Orvel is still found.
    void aDeviceEventWakesTheLook() {
        Run run;
        const SerialPortInfo orvel = run.orvelThatSwitches();
        run.fakes.clock.onSleep = [&](std::chrono::milliseconds) {
            if (!run.engine->isLookingForRestart())
                return;
            run.fakes.clock.stalled = true;
            QTimer::singleShot(0, run.engine, [&] {
                run.fakes.serial.ports = {orvel};
                run.fakes.deviceEvents.burst(1);
            });
        };
        run.start(std::make_shared<PortHandle>(orvel));
        QCOMPARE(run.engine->restartOutcome(), RestartOutcome::restarted);
        QVERIFY(!run.engine->isRunning());
    }

    // A stop during the look ends it at once, with nothing left running and the lock free;
    // the write stays complete.
    void aStopEndsTheLook() {
        Run run;
        const SerialPortInfo orvel = run.orvelThatSwitches();
        int rescans = 0;
        run.fakes.clock.onSleep = [&](std::chrono::milliseconds) {
            if (run.engine->isLookingForRestart() && ++rescans == 2) {
                run.fakes.clock.stalled = true;
                run.engine->stopTool();
            }
        };
        run.start(std::make_shared<PortHandle>(orvel));
        QCOMPARE(rescans, 2);
        QCOMPARE(run.engine->restartOutcome(), RestartOutcome::notSeen);
        QCOMPARE(run.fakes.console.lines.last(), kNotSeen);
        QCOMPARE(run.statuses.last(), status(0, ErrorType::Unknown, 1.0, "update-complete"));
        QVERIFY(!run.engine->isRunning() && !run.engine->isLookingForRestart());
        // The lock went with the run: another takes it.
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            run.fakes.runLocks.take(QStringLiteral("test"), QString())));
    }

    void failuresBeforeTheTouchLeaveThePortAlone_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::newRow("download failed") << "download" << int(ErrorType::NoInternet);
        QTest::newRow("file refused") << "file" << int(ErrorType::FirmwareRefused);
        QTest::newRow("no folder for the run") << "folder" << int(ErrorType::CannotSave);
        QTest::newRow("the tool not packed") << "asset" << int(ErrorType::Unknown);
    }
    void failuresBeforeTheTouchLeaveThePortAlone() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        Run run;
        if (fault == "download")
            run.fakes.downloader.status = DownloadStatus::notFound;
        if (fault == "file") {
            QFile file(run.dir.filePath("not-firmware.dfu"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no suffix here");
            file.close();
            run.engine->setFirmwareFile(file.fileName());
        }
        if (fault == "folder") {
            run.fakes.tempDir = std::make_unique<FixedTempDir>(run.dir.filePath("missing/folder"));
            run.core.services().tempDir = run.fakes.tempDir.get();
        }
        if (fault == "asset")
            run.fakes.assets.files.clear();
        run.start(run.orvelPort());
        QCOMPARE(int(run.statuses.last().failureKind()), kind);
        QCOMPARE(run.fakes.serial.calls, QStringList{});
        QCOMPARE(run.fakes.usb.lists, 0);
        if (fault == "folder")
            QCOMPARE(run.statuses.last().error().directory(), run.dir.filePath("missing/folder"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateSequence)
#include "tst_update_sequence.moc"
