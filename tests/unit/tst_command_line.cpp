// The command line's decisions: what the arguments ask for, which Orvel --update takes, the
// exit code of each outcome and the progress line.
#include "app/command_line.h"
#include "core/device_list.h"
#include "fakes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvel;
using namespace orvel::cli;

// Test tables look up a column's type through Qt's meta-type system, so the two enums used as
// columns are declared to it. The macro specializes a Qt template, which is why it stands at
// global scope and names each type in full.
Q_DECLARE_METATYPE(orvel::cli::Mode)
Q_DECLARE_METATYPE(orvel::DeviceStep)

namespace {
// A failure that carries no stage. The stage matters to the wording: in failureTexts a status
// without one reads "Failed to start update", while the same kind of error with Stage::Complete
// reads "Failed to update". Rows that need the second build their status by hand.
UpdateStatus failed(int64_t code, ErrorType type) {
    return UpdateStatus(UpdateError(code, type), 0.0, std::nullopt);
}
// A default UpdateError means no error. The progress is passed on as given, so the progressLines
// rows can hand in 1.7 and -1.0 to reach the limits of the bar.
UpdateStatus working(double progress) {
    return UpdateStatus(UpdateError{}, progress, Stage::Working);
}
} // namespace

// QTest calls a slot named X once for each row that X_data adds, so a table and its slot must keep
// matching names and column names. The tests share no members: each builds its own input, hands it
// to a function of the command line and compares the text, code or JSON that comes back.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Command lines that must be accepted. Each row spells out all five results, so an option that
    // changes a field it should leave alone fails here too. Refused command lines belong in
    // usageErrors_data.
    void arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("verbose");
        // A null string compares equal to an empty one in Qt, so these rows hold whether the
        // parser leaves a field unset or sets it to empty text.
        const QString none;
        const QByteArray noFile;
        QTest::newRow("nothing: the window")
            << QStringList{} << Mode::window << none << noFile << false << false;
        // Options meant for Qt must not be taken for misspelled ones and refused. The row has
        // three shapes: a value as the next argument, a flag with two dashes, and a value after
        // the equals sign. Without the first rule "xcb" would be a stray argument.
        QTest::newRow("Qt's window options: the window")
            << QStringList{"-platform", "xcb", "--reverse", "-qmljsdebugger=port:1234"}
            << Mode::window << none << noFile << false << false;
        QTest::newRow("list") << QStringList{"--list"} << Mode::list << none << noFile << false
                              << false;
        QTest::newRow("list, verbose")
            << QStringList{"--verbose", "--list"} << Mode::list << none << noFile << false << true;
        QTest::newRow("update, everything")
            << QStringList{"--update", "--port", "/dev/ttyACM1", "--firmware",
                           "fix.dfu",  "--yes",  "--verbose"}
            << Mode::update << "/dev/ttyACM1" << QByteArray("fix.dfu") << true << true;
        // Only the first equals sign separates the option from its value, so "--firmware=a=b.dfu"
        // names the file "a=b.dfu". The port comes before --update here, so the parser cannot rely
        // on having seen the mode first.
        QTest::newRow("update, values after =")
            << QStringList{"--port=/dev/ttyACM2", "--update", "--firmware=a=b.dfu"} << Mode::update
            << "/dev/ttyACM2" << QByteArray("a=b.dfu") << false << false;
        // A single dash after --firmware is a value, although it begins like an option.
        QTest::newRow("standard input") << QStringList{"--update", "--yes", "--firmware", "-"}
                                        << Mode::update << none << QByteArray("-") << true << false;
        QTest::newRow("version") << QStringList{"--version"} << Mode::version << none << noFile
                                 << false << false;
        // Two modes together are normally a usage error, as "two modes" in usageErrors_data shows.
        // Help is the exception: it replaces --update and leaves the error empty.
        QTest::newRow("help wins")
            << QStringList{"--update", "--help"} << Mode::help << none << noFile << false << false;
        QTest::newRow("-h") << QStringList{"-h"} << Mode::help << none << noFile << false << false;
    }
    void arguments() {
        QFETCH(QStringList, arguments);
        const Request request = parseArguments(arguments);
        // Checked before the fields, so that a refused command line shows the parser's message in
        // the test log and not just a wrong mode.
        QCOMPARE(request.error, QString());
        // QTEST compares with the current row's column of that name, so these columns need no
        // QFETCH of their own.
        QTEST(request.mode, "mode");
        QTEST(request.port, "port");
        QTEST(request.firmware, "firmware");
        QTEST(request.yes, "yes");
        QTEST(request.verbose, "verbose");
    }

    // Each --port names one more device to update side by side; --jobs caps them.
    void severalPortsAreEachKept() {
        // The two ports are given in the two spellings, and both must land in the same list in the
        // order typed. A limit of 1 is accepted with several ports, whereas --jobs with a single
        // port is refused in usageErrors_data.
        const Request request = parseArguments(QStringList{
            "--update", "--port", "/dev/ttyACM0", "--port=/dev/serial/by-id/x", "--jobs", "1"});
        QCOMPARE(request.error, QString());
        QCOMPARE(request.ports, (QStringList{"/dev/ttyACM0", "/dev/serial/by-id/x"}));
        // With several ports, the single-port field holds the first of them.
        QCOMPARE(request.port, QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(request.jobs, 1);
    }

    // A file name that is not valid in the system's encoding keeps its bytes, so it names the
    // file; around it, the arguments are read as text.
    void aFirmwareNameKeepsItsBytes_data() {
        // The arguments are raw bytes here, not QString as in arguments_data, because the
        // conversion to text is what would damage the name.
        QTest::addColumn<QList<QByteArray>>("arguments");
        // The bytes f6 and df are not valid UTF-8 in this place, so decoding would replace them
        // and the name would no longer match the file. The literal is split before "e.dfu" because
        // a hex escape takes every hex digit that follows: joined, the "e" would become part of
        // the escape.
        QTest::newRow("separate") << QList<QByteArray>{"--update", "--firmware",
                                                       "/tmp/Gr\xf6\xdf"
                                                       "e.dfu"};
        QTest::newRow("after =") << QList<QByteArray>{"--update", "--firmware=/tmp/Gr\xf6\xdf"
                                                                  "e.dfu"};
    }
    void aFirmwareNameKeepsItsBytes() {
        QFETCH(QList<QByteArray>, arguments);
        const Request request = parseArguments(arguments);
        QCOMPARE(request.mode, Mode::update);
        QCOMPARE(request.firmware, QByteArray("/tmp/Gr\xf6\xdf"
                                              "e.dfu"));
    }

    // The messages are compared whole, so a change of wording in the parser has to be made here as
    // well. Several rows break a rule about which options go together; their message names the
    // option or mode that is missing or in the way.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown option") << QStringList{"--lsit"} << "unknown option --lsit";
        // An unknown option is repeated with its value, just as it was typed.
        QTest::newRow("unknown option with a value")
            << QStringList{"--colour=red"} << "unknown option --colour=red";
        QTest::newRow("a file without --firmware")
            << QStringList{"--update", "fix.dfu"} << "unexpected argument \"fix.dfu\"";
        // The window opens for no arguments or for Qt's own options. An option of the command line
        // without a mode is an error, so a forgotten --update does not open a window instead.
        QTest::newRow("no mode") << QStringList{"--yes"}
                                 << "give --list, --update, --version or --help";
        QTest::newRow("two modes")
            << QStringList{"--list", "--update"} << "give either --list or --update, not both";
        QTest::newRow("update options with list")
            << QStringList{"--list", "--port", "/dev/ttyACM0"}
            << "--port, --firmware and --yes go with --update";
        QTest::newRow("port without a path")
            << QStringList{"--update", "--port"} << "--port needs a serial port's path";
        QTest::newRow("firmware empty")
            << QStringList{"--update", "--firmware="} << "--firmware needs a file";
        // One port is given as a separate argument and the other after an equals sign. The check
        // compares the values, so the spelling does not hide the repetition.
        QTest::newRow("the same port twice")
            << QStringList{"--update", "--port", "a", "--port=a"} << "--port a is given twice";
        QTest::newRow("a value for a flag")
            << QStringList{"--yes=no", "--update"} << "--yes takes no value";
        // With a value, -platform passes through to Qt, as arguments_data shows. Without one it is
        // reported like any unknown option.
        QTest::newRow("a Qt option without its value")
            << QStringList{"-platform"} << "unknown option -platform";
        QTest::newRow("watch with update")
            << QStringList{"--update", "--watch"} << "--watch goes with --list";
        QTest::newRow("all with list")
            << QStringList{"--list", "--all"}
            << "--all, --jobs and --include-bootloaders go with --update";
        // A limit on simultaneous updates has a meaning only when more than one device can be
        // updated, so a single --port does not admit it, whatever the number.
        QTest::newRow("jobs with one port") << QStringList{"--update", "--port", "a", "--jobs", "2"}
                                            << "--jobs goes with --all or several --port";
        QTest::newRow("bootloaders without all") << QStringList{"--update", "--include-bootloaders"}
                                                 << "--include-bootloaders goes with --all";
        QTest::newRow("all and a port")
            << QStringList{"--update", "--all", "--port", "/dev/ttyACM0"}
            << "give --all or --port, not both";
        // Zero must be refused when typed because Request uses 0 for "no limit given", as the end
        // of updatingMany checks. Accepted, it could not be told from a missing --jobs.
        QTest::newRow("jobs zero")
            << QStringList{"--update", "--all", "--jobs=0"} << "--jobs needs a number of 1 or more";
        QTest::newRow("jobs not a number") << QStringList{"--update", "--all", "--jobs", "many"}
                                           << "--jobs needs a number of 1 or more";
        // --watch changes how --list prints and is no mode itself, so alone it gets the same
        // message as --yes alone.
        QTest::newRow("watch alone")
            << QStringList{"--watch"} << "give --list, --update, --version or --help";
        QTest::newRow("json and watch") << QStringList{"--list", "--watch", "--json"}
                                        << "--watch prints lines, not JSON: give --json or --watch";
        // The two options contradict each other: one skips the look for the restart, the other
        // makes the result depend on it.
        QTest::newRow("no wait with a required restart")
            << QStringList{"--update", "--no-wait", "--require-restart"}
            << "--require-restart needs the look for the restart: give it without --no-wait";
        QTest::newRow("a required restart with list")
            << QStringList{"--list", "--require-restart"}
            << "--require-restart and --no-wait go with --update";
        QTest::newRow("a value for --json")
            << QStringList{"--list", "--json=yes"} << "--json takes no value";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        const Request request = parseArguments(arguments);
        // Every refusal sets this mode, even when the arguments named a valid one such as
        // --update. A caller can therefore tell from the mode alone that nothing may be run.
        QCOMPARE(request.mode, Mode::usageError);
        QTEST(request.error, "error");
    }

    // The options for many devices set together, with no conflict between them. --json is accepted
    // with --update too, not only with --list.
    void updatingMany() {
        const Request request = parseArguments(QStringList{
            "--update", "--all", "--jobs", "3", "--include-bootloaders", "--json", "--yes"});
        QCOMPARE(request.error, QString());
        QCOMPARE(request.mode, Mode::update);
        QVERIFY(request.all && request.includeBootloaders && request.json && request.yes);
        QCOMPARE(request.jobs, 3);
        // Without --jobs the field is 0, which stands for "not given". A typed 0 is refused, so
        // the two never mix.
        QCOMPARE(parseArguments(QStringList{"--update", "--all"}).jobs, 0);
    }

    // The name and the reason come from deviceName and reasonInWords, so a row checks the finished
    // line as the three functions build it together. An empty serial number leaves out the
    // parentheses, as in "bootloader@2-1".
    void summaryLines_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DeviceStep>("end");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        QTest::newRow("updated") << deviceName("/dev/ttyACM0", "VO-000001") << DeviceStep::updated
                                 << 0 << QString() << "/dev/ttyACM0 (VO-000001): updated";
        // Two different numbers appear in this line. 74 is the flashing tool's own exit code,
        // taken from the status; 1 is the code passed in by the row, which is also what
        // exitCodeFor gives for such a status.
        QTest::newRow("failed, in words")
            << deviceName("bootloader@2-1", "") << DeviceStep::failed << 1
            << reasonInWords(failed(74, ErrorType::Update))
            << "bootloader@2-1: failed: the flashing tool failed (its exit code 74) (exit 1)";
        // The status also carries an error code, 1, but the words leave it out: the only number
        // shown after the reason is the exit code 6.
        QTest::newRow("permission, not its internal name")
            << deviceName("/dev/ttyACM2", "VO-000003") << DeviceStep::failed << 6
            << reasonInWords(failed(1, ErrorType::Permission))
            << "/dev/ttyACM2 (VO-000003): failed: no permission to open the Orvel (exit 6)";
        QTest::newRow("unplugged before its turn")
            << deviceName("/dev/ttyACM1", "") << DeviceStep::failed << 3
            << reasonInWords(failed(1, ErrorType::Unplugged))
            << "/dev/ttyACM1: failed: no longer connected (exit 3)";
        // The code 143 is handed in but not printed: for a device that never started, the line
        // says "interrupted" instead of an exit code. The JSON form, interruptedResultEvent, does
        // keep the number.
        QTest::newRow("never started")
            << deviceName("/dev/ttyACM1", "VO-000002") << DeviceStep::notStarted << 143 << QString()
            << "/dev/ttyACM1 (VO-000002): not started (interrupted)";
        // A serial number from the device cannot drive the terminal.
        QTest::newRow("a serial with an escape")
            << deviceName("/dev/ttyACM0", "VO\x1b[2J") << DeviceStep::updated << 0 << QString()
            << "/dev/ttyACM0 (VO\\x1b[2J): updated";
    }
    void summaryLines() {
        QFETCH(QString, name);
        QFETCH(DeviceStep, end);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QTEST(summaryLine(name, end, code, reason), "line");
    }

    // The arguments are the total, then updated, failed and not started. Zero failures are still
    // printed, but "not started" appears only when it is not zero, and a total of 1 takes the
    // singular.
    void totalsAndTheBootloadersLeft() {
        QCOMPARE(totalsLine(3, 2, 1, 0), "3 devices: 2 updated, 1 failed");
        QCOMPARE(totalsLine(3, 1, 0, 2), "3 devices: 1 updated, 0 failed, 2 not started");
        QCOMPARE(totalsLine(1, 1, 0, 0), "1 device: 1 updated, 0 failed");
        // With no boards left there is no line at all, not even an empty one, so the caller can
        // print the list as it is.
        QCOMPARE(bootloadersLeftText({}), QStringList{});
        // One sentence comes first, then each board on an indented line of its own, in the order
        // given: 3-2 stays before 1-4.
        QCOMPARE(bootloadersLeftText({"bootloader@3-2", "bootloader@1-4"}),
                 (QStringList{"2 boards wait in their bootloader and were not updated (USB "
                              "0483:df11; other boards on the same chip look the same): if they "
                              "are all Orvels, run again with --include-bootloaders",
                              "  bootloader@3-2", "  bootloader@1-4"}));
        // The singular changes the whole sentence, not just the noun: "waits", "its bootloader",
        // "was" and "if it is an Orvel". That is why it is compared in full.
        QCOMPARE(bootloadersLeftText({"bootloader@3-2"}).first(),
                 "1 board waits in its bootloader and was not updated (USB 0483:df11; other "
                 "boards on the same chip look the same): if it is an Orvel, run again with "
                 "--include-bootloaders");
    }

    // Each step has two texts. The token is plain ASCII with hyphens and goes into JSON for
    // scripts, so changing one breaks its readers. The sentence is for people and may hold
    // characters such as the ellipsis.
    void steps_data() {
        QTest::addColumn<DeviceStep>("step");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("queued") << DeviceStep::queued << "queued"
                                << "Waiting for its turn";
        QTest::newRow("switching") << DeviceStep::switching << "switching"
                                   << "Switching your Orvel to update mode\u2026";
        QTest::newRow("bootloader") << DeviceStep::waitingForBootloader << "waiting-for-bootloader"
                                    << "Waiting for the bootloader\u2026";
        QTest::newRow("erasing") << DeviceStep::erasing << "erasing"
                                 << "Erasing\u2026";
        QTest::newRow("writing") << DeviceStep::writing << "writing"
                                 << "Writing\u2026";
        QTest::newRow("checking") << DeviceStep::checking << "checking"
                                  << "Checking the write\u2026";
        QTest::newRow("leaving") << DeviceStep::leaving << "leaving"
                                 << "Asking your Orvel to restart\u2026";
        QTest::newRow("updated") << DeviceStep::updated << "updated"
                                 << "Updated";
        QTest::newRow("failed") << DeviceStep::failed << "failed"
                                << "Failed: REASON";
        QTest::newRow("not started") << DeviceStep::notStarted << "not-started"
                                     << "Not started";
    }
    void steps() {
        QFETCH(DeviceStep, step);
        QTEST(stepToken(step), "token");
        // Each step gets the same reason, but only the "failed" row expects it in its sentence.
        // The other rows thereby check that a reason passed along by mistake is not shown.
        QTEST(stepSentence(step, "REASON"), "sentence");
    }

    // 20 devices on a terminal of 12 lines: 2 written, 1 failed, 3 writing, the rest waiting.
    void trayRows() {
        QList<TrayRow> rows;
        // Rows 0 and 1 are updated, 2 has failed, 3 to 5 are writing and 6 to 19 are queued. The
        // checks below depend on these positions.
        for (int i = 0; i < 20; ++i) {
            const DeviceStep step = i < 2    ? DeviceStep::updated
                                    : i == 2 ? DeviceStep::failed
                                    : i < 6  ? DeviceStep::writing
                                             : DeviceStep::queued;
            // A percentage of -1 means there is none to show. The writing rows get 40 + i, so row
            // 3 must show 43%, and a percentage taken from the wrong row would be noticed.
            rows.append({QStringLiteral("/dev/ttyACM%1").arg(i), QStringLiteral("VO-%1").arg(i),
                         step, step == DeviceStep::writing ? 40 + i : -1,
                         step == DeviceStep::failed ? "the bootloader did not appear" : ""});
        }
        // The second argument is the elapsed time in seconds and the third the number of lines
        // available. With 30 lines everything fits: one heading and 20 devices make 21.
        const QStringList tall = trayLines(rows, 42, 30);
        QCOMPARE(tall.size(), 21);
        // "3 of 20" counts the finished devices, failed ones included: 2 updated and 1 failed.
        QCOMPARE(tall[0], "3 of 20 \u00B7 1 failed \u00B7 00:42");
        // Columns are as wide as their longest entry plus two spaces. "/dev/ttyACM19" has 13
        // characters, so "/dev/ttyACM0" with 12 is followed by three spaces; in the same way
        // "VO-0" gets three because of "VO-19".
        QCOMPARE(tall[1], "/dev/ttyACM0   VO-0   \u2713 Updated");
        QCOMPARE(tall[3], "/dev/ttyACM2   VO-2   \u2717 Failed: the bootloader did not appear");
        QCOMPARE(tall[4], "/dev/ttyACM3   VO-3   Writing\u2026 43%");
        QCOMPARE(tall[20], "/dev/ttyACM19  VO-19  Waiting for its turn");
        // Taller than the terminal: only what still needs an eye.
        const QStringList shown = trayLines(rows, 61, 11);
        // 21 lines do not fit into 11, so the updated and the queued devices are dropped, leaving
        // the heading, the failed one and the three being written. The free lines are not filled
        // up, and the heading still counts all 20 devices. 61 seconds show as 01:01.
        QCOMPARE(shown, (QStringList{"3 of 20 \u00B7 1 failed \u00B7 01:01", tall[3], tall[4],
                                     tall[5], tall[6]}));
        // Never more lines than the terminal has.
        QCOMPARE(trayLines(rows, 0, 3).size(), 3);
        QCOMPARE(forCharacterSet(tall[0], false), "3 of 20 - 1 failed - 00:42");
        QCOMPARE(forCharacterSet(tall[1], false), "/dev/ttyACM0   VO-0   ok Updated");
        QCOMPARE(forCharacterSet(tall[3], false),
                 "/dev/ttyACM2   VO-2   FAILED Failed: the bootloader did not appear");
        QCOMPARE(forCharacterSet(tall[4], false), "/dev/ttyACM3   VO-3   Writing... 43%");
        QCOMPARE(forCharacterSet(tall[4], true), tall[4]);
    }

    void stepsOnAPipeAndInJson() {
        // A pipe gets one complete line for each step, starting with the device, since lines of
        // several devices can be mixed. The percentage is left out when it is -1.
        QCOMPARE(pipeLine("/dev/ttyACM0", DeviceStep::writing, 40, {}),
                 "/dev/ttyACM0: Writing\u2026 40%");
        QCOMPARE(pipeLine("/dev/ttyACM0", DeviceStep::switching, -1, {}),
                 "/dev/ttyACM0: Switching your Orvel to update mode\u2026");
        const auto object = [](const QByteArray& line) {
            return QJsonDocument::fromJson(line).object();
        };
        QCOMPARE(object(stepEvent("/dev/ttyACM0", DeviceStep::writing, 40, {})),
                 (QJsonObject{{"schema", 1},
                              {"device", "/dev/ttyACM0"},
                              {"event", "step"},
                              {"step", "writing"},
                              {"percent", 40}}));
        // A percentage of 5 is passed in, yet the erasing event has no "percent" field. Objects
        // are compared whole, so an extra field would fail the test.
        QCOMPARE(object(stepEvent("/dev/ttyACM0", DeviceStep::erasing, 5, {})),
                 (QJsonObject{{"schema", 1},
                              {"device", "/dev/ttyACM0"},
                              {"event", "step"},
                              {"step", "erasing"}}));
        QCOMPARE(object(stepEvent("/dev/ttyACM0", DeviceStep::failed, -1, "gone")).value("reason"),
                 "gone");
        // A device cut off by an interruption still gets a result event, so a script that waits
        // for one per device is not left without it. The error is the fixed word "interrupted".
        QCOMPARE(object(interruptedResultEvent("/dev/ttyACM1", 143)),
                 (QJsonObject{{"schema", 1},
                              {"device", "/dev/ttyACM1"},
                              {"event", "result"},
                              {"code", 143},
                              {"error", "interrupted"}}));
    }

    // Each event read back as a JSON object, as a script reads a JSON line.
    void updateEvents() {
        // Checks that the event is valid JSON on exactly one line, ended by a newline, because a
        // script splits the output at newlines. It uses qFatal because QVERIFY leaves the function
        // with a plain return, which a lambda that returns a value cannot do; a failure here ends
        // the whole test program.
        const auto object = [](const QByteArray& line) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !line.endsWith('\n') ||
                line.count('\n') != 1)
                qFatal("not one JSON line: %s", line.constData());
            return document.object();
        };
        const UpdateStatus preparing(UpdateError{}, 0.0, Stage::Preparing);
        // The second argument is the status shown before, null for the first one. The events are
        // the difference between the two, so the first status announces its stage, and while
        // preparing no progress is added.
        QList<QByteArray> events = statusEvents("/dev/ttyACM0", nullptr, preparing);
        QCOMPARE(events.size(), 1);
        QCOMPARE(object(events[0]), (QJsonObject{{"schema", 1},
                                                 {"device", "/dev/ttyACM0"},
                                                 {"event", "stage"},
                                                 {"stage", "preparing-update"}}));
        // 0.375 is 37.5 percent and is reported as 37: the fraction is cut off, not rounded. The
        // stage changes as well, so two events come back, the stage first and the progress second.
        const UpdateStatus at37 = working(0.375);
        events = statusEvents("/dev/ttyACM0", &preparing, at37);
        QCOMPARE(events.size(), 2);
        QCOMPARE(object(events[1]), (QJsonObject{{"schema", 1},
                                                 {"device", "/dev/ttyACM0"},
                                                 {"event", "progress"},
                                                 {"percent", 37}}));
        // A status that changes neither the stage nor the whole percentage says nothing.
        QCOMPARE(statusEvents("/dev/ttyACM0", &at37, working(0.379)), QList<QByteArray>{});
        // A run that failed before it wrote proves nothing: every field of the proof is there,
        // empty.
        const QJsonValue null(QJsonValue::Null);
        // Called without a proof. The comparison is of the whole object, so a field that is left
        // out instead of being null would fail. "verified" is false here, not null.
        QCOMPARE(object(resultEvent("/dev/ttyACM1", 1, failed(74, ErrorType::Update))),
                 (QJsonObject{{"schema", 1},
                              {"device", "/dev/ttyACM1"},
                              {"event", "result"},
                              {"code", 1},
                              {"error", "update"},
                              {"firmware", null},
                              {"verified", false},
                              {"before", null},
                              {"after", null},
                              {"restarted", null},
                              {"restart_ms", null}}));
        // A written one: what it wrote, the Orvel before and after; a release not given is null.
        RunProof proof;
        // The two hashes are filled with different bytes so that swapping "sha256" and
        // "file_sha256" would show: 3f repeated 32 times against 01 repeated 32 times. The release
        // 0x0104 must read "1.04".
        proof.firmware =
            WrittenFirmware{QByteArray(32, '\x3f'), QByteArray(32, '\x01'), 40000, 0x0104};
        proof.verified = RunProof::Verified::yes;
        proof.before =
            OrvelSighting{"/dev/ttyACM0", QStringLiteral("1-1"), QStringLiteral("VO-1"), 0x0103};
        // The Orvel comes back under another port name, ttyACM2 instead of ttyACM0, while its USB
        // path and serial number stay the same. Its release 0xFFFF counts as not given and becomes
        // null.
        proof.after =
            OrvelSighting{"/dev/ttyACM2", QStringLiteral("1-1"), QStringLiteral("VO-1"), 0xFFFF};
        proof.restart = RestartOutcome::restarted;
        proof.restartMs = 1800;
        const QJsonObject written = object(resultEvent(
            "/dev/ttyACM0", 0, UpdateStatus(UpdateError{}, 1.0, Stage::Complete), proof));
        QCOMPARE(written.value("firmware"),
                 QJsonValue(QJsonObject{{"sha256", QStringLiteral("3f").repeated(32)},
                                        {"file_sha256", QStringLiteral("01").repeated(32)},
                                        {"bytes", 40000},
                                        {"release", "1.04"}}));
        QCOMPARE(written.value("verified"), QJsonValue(true));
        QCOMPARE(written.value("before"), QJsonValue(QJsonObject{{"port", "/dev/ttyACM0"},
                                                                 {"usb_path", "1-1"},
                                                                 {"serial", "VO-1"},
                                                                 {"release", "1.03"}}));
        QCOMPARE(written.value("after").toObject().value("port"), QJsonValue("/dev/ttyACM2"));
        QCOMPARE(written.value("after").toObject().value("release"), null);
        QCOMPARE(written.value("restarted"), QJsonValue(true));
        QCOMPARE(written.value("restart_ms"), QJsonValue(1800));
        // The same proof is used again with only two fields changed, so its other values are still
        // those set above.
        proof.verified = RunProof::Verified::unreadable;
        proof.restart = RestartOutcome::stillInBootloader;
        const QJsonObject unreadable = object(resultEvent(
            "/dev/ttyACM0", 10, UpdateStatus(UpdateError{}, 1.0, Stage::Complete), proof));
        // "verified" is not always a boolean: it is true or false when the answer is known and the
        // string "unreadable" when the write could not be read back. A script has to compare it
        // with true, not just test whether it is set.
        QCOMPARE(unreadable.value("verified"), QJsonValue("unreadable"));
        QCOMPARE(unreadable.value("restarted"), QJsonValue(false));
        // The exit code passed in is 10, but "error" stays null: it comes from the status, and
        // this one completed without an error.
        QCOMPARE(unreadable.value("error"), null);
        QCOMPARE(object(resultEvent("/dev/ttyACM1", 0,
                                    UpdateStatus(UpdateError{}, 1.0, Stage::Complete)))
                     .value("error"),
                 QJsonValue(QJsonValue::Null));
    }

    void listingForScripts() {
        // The mode follows its modifier here and precedes it in the next request, so the order
        // must not matter. Both flags are off unless asked for.
        const Request json = parseArguments(QStringList{"--json", "--list"});
        QCOMPARE(json.mode, Mode::list);
        QVERIFY(json.json && !json.watch);
        const Request watch = parseArguments(QStringList{"--list", "--watch"});
        QCOMPARE(watch.mode, Mode::list);
        QVERIFY(watch.watch && !watch.json);
        QVERIFY(!parseArguments(QStringList{"--list"}).json &&
                !parseArguments(QStringList{"--list"}).watch);
    }

    // Read back as a script would: one array, every field of every object, nulls where unknown.
    void devicesAsJson() {
        // The fields are whether it is a bootloader, the port, the serial number and the USB path.
        // A bootloader has no serial port; its empty string must become null in the JSON, like the
        // values that are not set.
        const QList<FoundDevice> devices{
            {false, "/dev/ttyACM0", QStringLiteral("VO-1"), QStringLiteral("1-1")},
            {false, "/dev/ttyACM1", std::nullopt, std::nullopt},
            {true, QString(), std::nullopt, QStringLiteral("2-4.3")},
        };
        const QByteArray text = devicesJson(devices);
        QVERIFY(text.endsWith('\n') && text.count('\n') == 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        // Qt's JSON objects compare without regard to the order of their keys, but the array's
        // order counts: the devices must come out as they went in.
        const QJsonArray expected{
            QJsonObject{{"schema", 1},
                        {"port", "/dev/ttyACM0"},
                        {"serial", "VO-1"},
                        {"mode", "normal"},
                        {"usb_path", "1-1"}},
            QJsonObject{{"schema", 1},
                        {"port", "/dev/ttyACM1"},
                        {"serial", QJsonValue::Null},
                        {"mode", "normal"},
                        {"usb_path", QJsonValue::Null}},
            QJsonObject{{"schema", 1},
                        {"port", QJsonValue::Null},
                        {"serial", QJsonValue::Null},
                        {"mode", "bootloader"},
                        {"usb_path", "2-4.3"}},
        };
        QCOMPARE(document.array(), expected);
        // No devices still gives a valid document, an empty array, so a script can parse the
        // output without a special case.
        QCOMPARE(devicesJson({}), QByteArray("[]\n"));
        // A name with quotes and a backslash stays one string.
        const QByteArray odd =
            devicesJson({{false, "/dev/tty\"x\\", QStringLiteral("a\"b"), std::nullopt}});
        QCOMPARE(QJsonDocument::fromJson(odd).array().at(0).toObject().value("port").toString(),
                 "/dev/tty\"x\\");
    }

    // An arrival shows the serial number when there is one; a departure shows only the name. The
    // same name appears in both lines, so a reader can match them.
    void watchLines_data() {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("arrived");
        QTest::addColumn<QString>("line");
        QTest::newRow("a port arrives")
            << false << "VO-000001" << true << "+ /dev/ttyACM0 VO-000001";
        QTest::newRow("a port without a serial number") << false << "" << true << "+ /dev/ttyACM0";
        QTest::newRow("a port goes") << false << "VO-000001" << false << "- /dev/ttyACM0";
        QTest::newRow("a bootloader arrives") << true << "" << true << "+ bootloader@3-2";
        QTest::newRow("a bootloader goes") << true << "" << false << "- bootloader@3-2";
        // As --list shows them: a device's strings cannot drive the terminal.
        QTest::newRow("a serial with escapes")
            << false << "VO\x1b[2J\t1" << true << "+ /dev/ttyACM0 VO\\x1b[2J\\t1";
    }
    void watchLines() {
        QFETCH(bool, bootloader);
        QFETCH(QString, serial);
        QFETCH(bool, arrived);
        // Each device has the USB path 3-2, but it appears only in a bootloader's name,
        // "bootloader@3-2", since a bootloader has no port to be called by. An empty serial column
        // stands for a device that reports none.
        const FoundDevice device{bootloader,
                                 bootloader ? QString() : QStringLiteral("/dev/ttyACM0"),
                                 serial.isEmpty() ? std::nullopt : std::optional<QString>(serial),
                                 QStringLiteral("3-2")};
        QTEST(watchLine(device, arrived), "line");
    }

    void helpListsEveryExitCode() {
        const QString help = helpText();
        // The text is searched for each code with its spacing and meaning. A new exit code needs a
        // line here as well as in the help, because the loop finds only what it is told to look
        // for.
        for (const char* line :
             {"  0    updated", "  1    the flashing tool failed", "  2    usage error",
              "  3    no Orvel found", "  4    the download failed or the firmware was refused",
              "  5    the bootloader did not appear", "  6    any other failure",
              "  9    several devices: some were not updated", "  130  interrupted"})
            QVERIFY2(help.contains(QLatin1String(line)), line);
        // ORVEL_VERSION must be defined as a string literal: the compiler joins it with its
        // neighbours into one literal, and QStringLiteral takes nothing else.
        QCOMPARE(versionText(), QStringLiteral("orvel-updater " ORVEL_VERSION "\n"));
    }

    // The exit code follows the type of the error, not its number: NoDriver, Unplugged and
    // CannotSave all carry 1 here, yet give 5, 3 and 6.
    void exitCodes_data() {
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<int>("code");
        QTest::newRow("complete") << UpdateStatus(UpdateError{}, 1.0, Stage::Complete) << 0;
        // The stage is Complete, as for a success, but the status holds an error. The error must
        // be looked at first, or a failed flash would exit with 0.
        QTest::newRow("tool failed")
            << UpdateStatus(UpdateError(74, ErrorType::Update), 0.0, Stage::Complete) << 1;
        QTest::newRow("download failed") << failed(1, ErrorType::NoInternet) << 4;
        // A refused file shares code 4 with a failed download: in both cases there was no firmware
        // to write.
        QTest::newRow("firmware refused")
            << UpdateStatus(UpdateError::firmwareRefused("x"), -1.0, std::nullopt) << 4;
        QTest::newRow("no bootloader") << failed(1, ErrorType::NoDriver) << 5;
        // Nothing was touched: as if no Orvel had been found.
        QTest::newRow("no longer connected") << failed(1, ErrorType::Unplugged) << 3;
        QTest::newRow("permission") << failed(13, ErrorType::Permission) << 6;
        QTest::newRow("cannot save") << failed(1, ErrorType::CannotSave) << 6;
        // The error number is 0 here, but the type still makes it a failure, so the number alone
        // must not be read as success.
        QTest::newRow("stopped by an error") << failed(0, ErrorType::Unknown) << 6;
        // A run that never ended is no success.
        QTest::newRow("still working") << working(1.0) << 6;
    }
    void exitCodes() {
        QFETCH(UpdateStatus, status);
        QTEST(exitCodeFor(status), "code");
    }

    // The table gives the number of connected ports, whether a bootloader is seen and which port
    // was asked for. The kind is kept as an int, and targets() converts its result the same way.
    void targets_data() {
        QTest::addColumn<int>("ports");
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("nothing") << 0 << false << "" << int(Target::none) << "";
        QTest::newRow("the bootloader") << 0 << true << "" << int(Target::bootloader) << "";
        QTest::newRow("the only port") << 1 << false << "" << int(Target::port) << "/dev/ttyACM0";
        // A port is preferred to a bootloader, which is less certain to be an Orvel because other
        // boards on the same chip look the same.
        QTest::newRow("a port before the bootloader")
            << 1 << true << "" << int(Target::port) << "/dev/ttyACM0";
        QTest::newRow("two ports") << 2 << false << "" << int(Target::ambiguous) << "";
        QTest::newRow("two ports, one wanted")
            << 2 << false << "/dev/ttyACM1" << int(Target::port) << "/dev/ttyACM1";
        QTest::newRow("a port that is not there")
            << 2 << false << "/dev/ttyACM7" << int(Target::portNotFound) << "";
        // A port asked for by name is never replaced by something else: the bootloader is present,
        // but the answer is "not found". portNotFoundText then tells the user how to update it.
        QTest::newRow("wanted, only the bootloader")
            << 0 << true << "/dev/ttyACM0" << int(Target::portNotFound) << "";
    }
    void targets() {
        QFETCH(int, ports);
        QFETCH(bool, bootloader);
        QFETCH(QString, wanted);
        QList<PortHandlePtr> handles;
        for (int i = 0; i < ports; ++i) {
            // The ports are numbered from 0, so with two of them ttyACM0 and ttyACM1 exist and the
            // row that asks for ttyACM7 finds nothing.
            const QByteArray name = "/dev/ttyACM" + QByteArray::number(i);
            handles.append(std::make_shared<PortHandle>(
                test::orvelSerialPort(name, "S" + QString::number(i))));
        }
        const Target target = chooseTarget(handles, bootloader, wanted);
        QTEST(int(target.kind), "kind");
        // Only a target of kind port has a handle. For the others it is null and reads as an empty
        // string here, which is what their rows expect.
        QTEST(target.handle ? QString::fromLatin1(target.handle->name()) : QString(), "chosen");
    }

    void textsForThePorts() {
        const QList<PortHandlePtr> ports{
            std::make_shared<PortHandle>(
                test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("VO-1"))),
            std::make_shared<PortHandle>(test::orvelSerialPort("/dev/ttyACM1", std::nullopt))};
        // A tab separates path and serial number so that a script can split the line. A missing
        // serial number is said in words, which keeps the second field from being empty.
        QCOMPARE(portLine(*ports[0]), QStringLiteral("/dev/ttyACM0\tVO-1"));
        QCOMPARE(portLine(*ports[1]), QStringLiteral("/dev/ttyACM1\t(no serial number)"));
        QCOMPARE(ambiguousText(ports), QStringLiteral("More than one Orvel is connected:\n"
                                                      "  /dev/ttyACM0\tVO-1\n"
                                                      "  /dev/ttyACM1\t(no serial number)\n"
                                                      "Choose one with --port PATH."));
        QCOMPARE(confirmationQuestion({Target::port, ports[0]}),
                 QStringLiteral("Update the Orvel on /dev/ttyACM0? [y/N] "));
        // A bootloader target has no port handle, so the question must not use one and names the
        // USB ids instead.
        QCOMPARE(confirmationQuestion({Target::bootloader, nullptr}),
                 QStringLiteral("Update the Orvel in its bootloader (USB 0483:df11)? [y/N] "));
        // Strings from the device or the command line cannot drive the terminal or break the
        // "path<TAB>serial" lines.
        const PortHandle hostile(
            test::orvelSerialPort("/dev/ttyACM\x1b[2J", QStringLiteral("VO\t1\x1b]0;x\x07")));
        // The escape, the tab and the bell inside the strings are written out as visible text. The
        // only real tab left is the separator, so the line still splits into two fields.
        QCOMPARE(portLine(hostile), QStringLiteral("/dev/ttyACM\\x1b[2J\tVO\\t1\\x1b]0;x\\x07"));
        QCOMPARE(portNotFoundText("/dev/\x1b[31m", {}, false),
                 QStringLiteral("No Orvel on /dev/\\x1b[31m."));
        QCOMPARE(
            portNotFoundText("/dev/ttyUSB0", {}, true),
            QStringLiteral(
                "No Orvel on /dev/ttyUSB0.\n"
                "An Orvel is in its bootloader (USB 0483:df11): run without --port to update it."));
    }

    // The answer is trimmed and its case ignored, but it must be the whole word: "yeah" begins
    // like a yes and is refused. Empty input means no, as the "[y/N]" of the question promises.
    void answers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("yes");
        QTest::newRow("y") << "y" << true;
        QTest::newRow("Yes, spaced") << "  Yes " << true;
        QTest::newRow("empty: the default no") << "" << false;
        QTest::newRow("n") << "n" << false;
        QTest::newRow("yeah") << "yeah" << false;
    }
    void answers() {
        QFETCH(QString, answer);
        QTEST(isYes(answer), "yes");
    }

    void progressLines_data() {
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("line");
        QTest::newRow("preparing") << UpdateStatus::initial() << true << "Preparing update...";
        // 0.456 gives 45%, cut off and not rounded. The bar has 30 places, and 0.456 of them is
        // 13.68, so 13 are filled and 17 are dots. The number is padded to three places, which
        // keeps the line's length the same from 0% to 100%.
        QTest::newRow("working, terminal")
            << working(0.456) << true << "Updating device...  45% [#############.................]";
        // On a pipe the bar is left out and the text stays the same.
        QTest::newRow("working, pipe") << working(0.456) << false << "Updating device...  45%";
        // Progress outside 0 to 1 is limited before it is used. Otherwise 1.7 would give 170% and
        // a bar longer than its brackets.
        QTest::newRow("above 1 is full")
            << working(1.7) << true << "Updating device... 100% [##############################]";
        QTest::newRow("below 0 is empty") << working(-1.0) << false << "Updating device...   0%";
        // The empty line tells the caller that there is no progress to draw; the failure has its
        // own text from failureText.
        QTest::newRow("failure shows none") << failed(74, ErrorType::Update) << true << "";
    }
    void progressLines() {
        QFETCH(UpdateStatus, status);
        QFETCH(bool, terminal);
        QTEST(progressLine(status, terminal), "line");
    }

    void failureTexts() {
        // Stage::Complete makes this a failure of the update itself, with the tool's exit code in
        // front. Only the beginning is compared, so the advice that follows can change without
        // touching this test.
        const QString tool =
            failureText(UpdateStatus(UpdateError(74, ErrorType::Update), 0.0, Stage::Complete));
        QVERIFY2(tool.startsWith("The flashing tool failed with exit code 74.\nFailed to update: "),
                 qPrintable(tool));
        QCOMPARE(failureText(UpdateStatus(
                     UpdateError::firmwareRefused("the file is for another device (USB 1234:5678)"),
                     -1.0, std::nullopt)),
                 QStringLiteral(
                     "Firmware file refused: the file is for another device (USB 1234:5678)"));
        QVERIFY(failureText(failed(1, ErrorType::NoDriver)).startsWith("Failed to start update: "));
    }

    // At a prompt there is no button: every failure's text says what to type instead.
    void failureTextsSpeakOfThePrompt_data() {
        QTest::addColumn<UpdateStatus>("status");
        QTest::newRow("cannot save")
            << UpdateStatus(UpdateError(1, ErrorType::CannotSave, "/tmp/x"), 0.0, Stage::Complete);
        QTest::newRow("unknown") << failed(1, ErrorType::Unknown);
        QTest::newRow("permission") << failed(13, ErrorType::Permission);
        QTest::newRow("no bootloader") << failed(1, ErrorType::NoDriver);
        QTest::newRow("no longer connected") << failed(1, ErrorType::Unplugged);
    }
    // The texts share their subject with the window's messages, so each is searched for phrases
    // that refer to buttons or links to click. It must also offer a way on: either running the
    // command again or downloading the package.
    void failureTextsSpeakOfThePrompt() {
        QFETCH(UpdateStatus, status);
        const QString text = failureText(status);
        for (const char* window :
             {"Try again", "press \"", "press Refresh", "click the following link", "Return here"})
            QVERIFY2(!text.contains(QLatin1String(window)), qPrintable(text));
        QVERIFY2(text.contains("run the command again") ||
                     text.contains("download the package from this link:"),
                 qPrintable(text));
    }

    // The display variables are parameters, not read from the environment, so the rows give the
    // same answers on a desktop and on a machine without one. Any one of the four sources is
    // enough.
    void aDisplayIsNeededForTheWindowOnly_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("has");
        QTest::newRow("nothing at all")
            << QStringList{} << QByteArray() << QByteArray() << QByteArray() << false;
        QTest::newRow("X11") << QStringList{} << QByteArray(":0") << QByteArray() << QByteArray()
                             << true;
        QTest::newRow("Wayland") << QStringList{} << QByteArray() << QByteArray("wayland-0")
                                 << QByteArray() << true;
        // A chosen Qt platform counts as a display even when neither X11 nor Wayland is there,
        // since "offscreen" needs none. It may come from the platform value or, in the next row,
        // from the arguments.
        QTest::newRow("a Qt platform chosen")
            << QStringList{} << QByteArray() << QByteArray() << QByteArray("offscreen") << true;
        QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << QByteArray()
                                   << QByteArray() << QByteArray() << true;
    }
    void aDisplayIsNeededForTheWindowOnly() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, platform);
        QTEST(hasDisplay(arguments, display, wayland, platform), "has");
        QCOMPARE(
            noDisplayText(),
            QStringLiteral("No display found. Use --list or --update, or start it on a desktop."));
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display. The moc file
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
