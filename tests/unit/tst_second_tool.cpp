// A second flashing tool, plugged into the engine through FlashingTool alone, drives whole
// updates: its own program, command lines, progress lines, image and words for a refusal decide,
// and nothing of dfu-util's does.
#include "await.h"
#include "core/flashing_tool.h"
#include "core/update_engine.h"
#include "fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

namespace {
// A made-up tool: "write FILE [--at PATH]" keeps FILE whole as its flash and prints
// "progress N/M"; "read LENGTH OUT [--at PATH]" gives the flash's first LENGTH bytes back;
// "start [--at PATH]" starts the firmware.
class ImageCopier final : public FlashingTool {
public:
    // Also the file name of the program: Run registers the script under assets/util/ with this
    // name, and the engine runs it as image-copier in the run's directory, where $0.args and
    // $0.flash land beside it.
    QString toolName() const override { return QStringLiteral("image-copier"); }
    QStringList writeArguments(const QString& firmwarePath,
                               const QString& devicePath) const override {
        // The script reads the file from $2, so the firmware path has to come straight after
        // "write"; the optional --at goes last, where it shifts nothing.
        return QStringList{"write", firmwarePath} + at(devicePath);
    }
    QStringList readBackArguments(qint64 length, const QString& outputPath,
                                  const QString& devicePath) const override {
        // The script takes the length from $2 and the output file from $3. For the 1016-byte test
        // file this gives "read 1016 <run directory>/read-back.bin --at 2-1".
        return QStringList{"read", QString::number(length), outputPath} + at(devicePath);
    }
    QStringList leaveArguments(const QString& devicePath) const override {
        return QStringList{"start"} + at(devicePath);
    }
    // It writes the suffix too.
    QByteArray writtenImage(const QByteArray& firmwareFile) const override { return firmwareFile; }
    // "progress " is nine characters, so "progress 1/4" leaves "1/4" and gives 0.25. A line
    // without the prefix, such as "written", gives no value and so moves no progress.
    std::optional<double> progress(const QString& line) const override {
        if (!line.startsWith("progress "))
            return std::nullopt;
        const QStringList parts = line.mid(9).split('/');
        return parts.value(0).toDouble() / parts.value(1).toDouble();
    }
    // Decides the kind of a failed write: with exit code 5, a match gives ErrorType::Permission
    // and no match gives ErrorType::Update.
    bool wasRefusedAccess(const QByteArray& standardError) const override {
        return standardError.contains("permission denied");
    }
    // A match turns a failed read-back into a finished but unverified update, and the firmware is
    // still started. Without a match the read's exit code becomes the update's error.
    bool readWasRefused(const QByteArray& standardError) const override {
        return standardError.contains("read protected");
    }

private:
    static QStringList at(const QString& devicePath) {
        // An empty path adds nothing at all; an --at with an empty value after it would reach the
        // script as two more arguments.
        return devicePath.isEmpty() ? QStringList{} : QStringList{"--at", devicePath};
    }
};

// The tool's script. Each step appends its command line to $0.args; write and read run the
// fragments given (the read's default gives the flash back).
QByteArray copierScript(const QByteArray& write, const QByteArray& read = {}) {
    // The command line is recorded before the case, so a step that then fails is counted too. The
    // write arm fills $0.flash first and runs its fragment afterwards, so the fragment decides the
    // output and, through exit, the exit code.
    return "#!/bin/sh\necho \"$*\" >> \"$0.args\"\ncase \"$1\" in\n"
           "write) cp \"$2\" \"$0.flash\"\n" +
           write + " ;;\nread) " +
           (read.isEmpty() ? "head -c \"$2\" \"$0.flash\" > \"$3\"" : read) +
           " ;;\nstart) echo started ;;\nesac\n";
}

// The doubled backslashes leave \n in the script for the shell's printf to turn into line ends.
// The output is two progress lines and one line that carries no progress.
const QByteArray kWrites = "printf 'progress 1/4\\nprogress 4/4\\nwritten\\n'";

// One update through the engine with the made-up tool and every seam faked.
struct Run {
    // The order of the members matters: fakes takes dir's path, and engine is built from
    // fakes.services and tool, so each must exist before the next. They are destroyed in reverse,
    // the engine before what it was given.
    QTemporaryDir dir;
    test::FakeServices fakes{dir.path()};
    ImageCopier tool;
    UpdateEngine engine{fakes.services, tool};
    QList<UpdateStatus> statuses;
    QStringList steps; // as the tool recorded them, read when the writing ends

    // The constructor performs the whole update, so the tests read statuses, steps and the console
    // as soon as a Run exists. Script, download and USB listing have to be in place before
    // updateOrvelDevice starts.
    explicit Run(const QByteArray& script) {
        fakes.assets.files[QStringLiteral("assets/util/image-copier")] = script;
        // 1000 bytes of content and 16 standing for the suffix make 1016, the length the read-back
        // is expected to ask for.
        fakes.downloader.body = QByteArray(1000, 'b') + QByteArray(16, 's');
        fakes.usb.listings = {{test::orvelBootloader("2-1")}};
        // Watching starts before the update, otherwise the first Preparing status would be missed.
        engine.watch(&engine, [this] { statuses.append(*engine.value()); });
        // The signal also comes when writing begins, hence the isWriting check. The record has to
        // be read here because the run's directory, with the .args file in it, is gone once the
        // update is over.
        QObject::connect(&engine, &UpdateEngine::writingChanged, &engine, [this] {
            QFile args(runDir() + QStringLiteral("/image-copier.args"));
            if (!engine.isWriting() && args.open(QIODevice::ReadOnly))
                steps = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
        });
        test::run(engine.updateOrvelDevice(nullptr));
    }
    QString runDir() const { return fakes.tempDir->made().value(fakes.tempDir->made().size() - 1); }
};

UpdateStatus status(int64_t code, ErrorType type, double progress, std::optional<Stage> stage) {
    return UpdateStatus(UpdateError(code, type), progress, stage);
}
} // namespace

class TestSecondTool : public QObject {
    Q_OBJECT

private slots:
    void aWholeUpdateThroughAnotherTool() {
        Run run(copierScript(kWrites));
        const QString firmware = run.runDir() + "/Orvel.dfu";
        QCOMPARE(run.steps, (QStringList{"write " + firmware + " --at 2-1",
                                         "read 1016 " + run.runDir() + "/read-back.bin --at 2-1",
                                         "start --at 2-1"}));
        QCOMPARE(run.statuses, (QList<UpdateStatus>{
                                   status(0, ErrorType::Unknown, 0.0, Stage::Preparing),
                                   status(0, ErrorType::Unknown, 0.0, Stage::Working),
                                   status(0, ErrorType::Unknown, 0.25, Stage::Working),
                                   status(0, ErrorType::Unknown, 1.0, Stage::Working),
                                   status(0, ErrorType::Unknown, 1.0, Stage::Working),
                                   status(0, ErrorType::Unknown, 1.0, Stage::Working),
                                   status(0, ErrorType::Unknown, 1.0, Stage::Working),
                                   status(0, ErrorType::Unknown, 1.0, Stage::Complete),
                               }));
        QCOMPARE(run.fakes.console.lines,
                 (QStringList{
                     "Success!",
                     QStringLiteral("Saved to \"%1\"").arg(firmware),
                     QStringLiteral("Firmware location: \"%1\"").arg(firmware),
                     run.runDir() + "/image-copier",
                     "Orvel has been detected to be in bootloader mode!",
                     "Orvel has been detected to be in bootloader mode!",
                     "stdout: progress 1/4",
                     "stdout: progress 4/4",
                     "stdout: written",
                     "Update util done!",
                     "Read back and compared: the firmware was written correctly",
                     "stdout: started",
                     // The fake bootloader stays listed at its path.
                     "the new firmware did not start: the Orvel is still in its bootloader",
                 }));
        QVERIFY(!QFile::exists(run.runDir()));
    }

    // How a step ends is read by the tool's own rules; dfu-util's words mean nothing here.
    void theToolJudgesItsOwnFailures_data() {
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<UpdateError>("error");
        QTest::addColumn<QString>("line");
        // How many command lines the script recorded: 1 when the write fails, 2 when the read-back
        // fails or differs, 3 when the firmware was started as well.
        QTest::addColumn<int>("steps");
        QTest::newRow("refused the device")
            << QByteArray("echo 'permission denied' >&2; exit 5") << QByteArray()
            << UpdateError(5, ErrorType::Permission) << "Failed to complete update util" << 1;
        QTest::newRow("dfu-util's words for a refusal")
            << QByteArray("echo 'LIBUSB_ERROR_ACCESS' >&2; exit 5") << QByteArray()
            << UpdateError(5, ErrorType::Update) << "Failed to complete update util" << 1;
        QTest::newRow("a read refused")
            << kWrites << QByteArray("echo 'read protected' >&2; exit 2") << UpdateError()
            << "Written; this Orvel does not allow reading back, so the write was not verified"
            << 3;
        QTest::newRow("dfu-util's words for a refused read")
            << kWrites << QByteArray("echo 'LIBUSB_ERROR_PIPE' >&2; exit 2")
            << UpdateError(2, ErrorType::Update) << "Failed to complete update util" << 2;
        // Its image is the whole file: the suffix counts.
        QTest::newRow("the suffix differs")
            << kWrites << QByteArray("head -c 1000 \"$0.flash\" > \"$3\"; printf 'x' >> \"$3\"")
            << UpdateError(1, ErrorType::Verification)
            << "Read back and compared: the Orvel's flash differs from the firmware from byte "
               "1000 on"
            << 2;
    }

    // In the last row the read gives 1000 good bytes and an 'x' where the flash holds 's'. Counted
    // from zero, the first difference is byte 1000, the start of the suffix.
    void theToolJudgesItsOwnFailures() {
        QFETCH(QByteArray, write);
        QFETCH(QByteArray, read);
        QFETCH(UpdateError, error);
        QFETCH(QString, line);
        QFETCH(int, steps);
        // An empty read fragment makes copierScript fall back to returning the flash unchanged;
        // the rows with a failing write never get that far.
        Run run(copierScript(write, read));
        QCOMPARE(run.statuses.last().error(), error);
        QCOMPARE(run.statuses.last().stage(), std::optional<Stage>(Stage::Complete));
        QVERIFY2(run.fakes.console.lines.contains(line),
                 qPrintable(run.fakes.console.lines.join('\n')));
        QCOMPARE(run.steps.size(), steps);
        // True just for the row whose read was refused, since its console line is the one that
        // begins with "Written;".
        QCOMPARE(run.engine.isWriteUnverified(), line.startsWith("Written;"));
    }
};

QTEST_GUILESS_MAIN(TestSecondTool)
#include "tst_second_tool.moc"
