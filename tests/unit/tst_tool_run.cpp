// One run of the flashing tool's process, with small shell scripts as the tool: its output as
// lines and chunks in the order written, a tool that cannot start, the stop, an end by a signal,
// the silence, and the lock the tool goes on holding.
#include "await.h"
#include "core/state_relay.h"
#include "core/tool_run.h"
#include "platform/failures.h"
#include "platform/run_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {
// Exactly these bytes in a shell script's printf (octal escapes).
QByteArray escaped(const QByteArray& bytes) {
    QByteArray result;
    for (const char c : bytes)
        result += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return result;
}

// What one run reported, in the order it was reported: "out LINE" and "err CHUNK".
struct Reported {
    QStringList events;
    QList<bool> silence;
};

// A tool in a folder of its own: a shell script, its body as given.
class Tool {
public:
    explicit Tool(const QByteArray& body) {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
            qFatal("cannot write the tool");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.filePath(QStringLiteral("tool")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Creates the file the script waits for.
    void release(const QString& name) const {
        QFile go(file(name));
        if (!go.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(go.fileName()));
    }

private:
    QTemporaryDir m_dir;
};

void record(ToolRun& run, Reported& reported) {
    QObject::connect(&run, &ToolRun::outputLine, &run,
                     [&reported](const QString& line) { reported.events.append("out " + line); });
    QObject::connect(&run, &ToolRun::errorOutput, &run, [&reported](const QByteArray& chunk) {
        reported.events.append("err " + QString::fromLatin1(chunk));
    });
    QObject::connect(&run, &ToolRun::silentChanged, &run,
                     [&reported, &run] { reported.silence.append(run.isSilent()); });
}

// A process that is gone and reaped.
bool processGone(qint64 pid) {
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A process that has ended, though perhaps not yet reaped by whoever adopted it.
bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// The number in the line "WHAT NUMBER" a script printed, or 0.
qint64 printed(const Reported& reported, const QString& what) {
    for (const QString& event : reported.events) {
        if (event.startsWith("out " + what + " "))
            return event.mid(what.size() + 5).toLongLong();
    }
    return 0;
}

// A script that starts a child of its own in the background (in its group), prints
// "child PID" and "ready PID" and waits until the file $0.go exists; first: lines before that.
QByteArray waiting(const QByteArray& first = {}) {
    return first + "sleep 300 &\necho \"child $!\"\necho \"ready $$\"\n"
                   "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\nexit 0";
}
} // namespace

class TestToolRun : public QObject {
    Q_OBJECT

private slots:
    // Two changes before the waiter has run: it wakes once, and the second change, queued for it
    // meanwhile, never reaches it after it is gone (AddressSanitizer tells when it does).
    void aWaitSurvivesChangesQueuedTogether() {
        StateRelay relay;
        QTimer::singleShot(0, &relay, [&relay] {
            emit relay.changed();
            emit relay.changed();
        });
        test::run(nextChange(relay));
        // Whatever is still queued is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void standardOutputIsSplitIntoLines_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("lines"); // among what it printed

        QTest::newRow("percentage after blanks and a bar")
            << QByteArray("Download\t[=========                ]  37%        14800 bytes\n")
            << QStringList{"Download\t[=========                ]  37%        14800 bytes"};
        QTest::newRow("CR ends a line") << QByteArray("12%\r25%\r") << QStringList{"12%", "25%"};
        QTest::newRow("CR LF is one line, no empty line")
            << QByteArray("Opening DFU capable USB device...\r\n\r\n\n5%\r\n")
            << QStringList{"Opening DFU capable USB device...", "5%"};
        QTest::newRow("progress that overwrites itself, then its phase's end")
            << QByteArray("Erase   \t[ ]   0%\rErase   \t[=] 100%\nErase    done.\nDownload\t[ ]   "
                          "0%\rDownload\t[=] 100%\n")
            << QStringList{"Erase   \t[ ]   0%", "Erase   \t[=] 100%", "Erase    done.",
                           "Download\t[ ]   0%", "Download\t[=] 100%"};
        QTest::newRow("line that is not UTF-8 is skipped")
            << QByteArray("ok 1%\nbad \xff\xfe 2%\nok 3%\n") << QStringList{"ok 1%", "ok 3%"};
        QTest::newRow("last line without a line end")
            << QByteArray("Done!\nDFU state(7) = dfuMANIFEST")
            << QStringList{"Done!", "DFU state(7) = dfuMANIFEST"};
        QTest::newRow("UTF-8 text is decoded") << QByteArray("\xc3\xa9t\xc3\xa9 9%\n")
                                               << QStringList{QStringLiteral("\u00e9t\u00e9 9%")};
        // More than one slice, all of it in order.
        QByteArray flood;
        QStringList floodLines;
        for (int i = 0; i < 3000; ++i) {
            flood += "Download " + QByteArray::number(i) + "%\r";
            floodLines.append(QStringLiteral("Download %1%").arg(i));
        }
        QTest::newRow("a flood, in slices") << flood << floodLines;
    }

    void standardOutputIsSplitIntoLines() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, lines);
        Tool tool("printf '" + escaped(output) + "'");
        ToolRun run(tool.path(), {});
        Reported reported;
        record(run, reported);
        test::run(run.run());
        QStringList wanted;
        for (const QString& line : lines)
            wanted.append("out " + line);
        QCOMPARE(reported.events, wanted);
        QCOMPARE(run.exitCode(), 0);
    }

    // The two streams in the order the tool wrote them, standard error as it came, byte for
    // byte. (The tool waits until each piece was reported, so that the order is the tool's.)
    void bothStreamsInTheOrderWritten() {
        Tool tool("printf 'first\\n'\nwhile [ ! -e \"$0.1\" ]; do sleep 0.02; done\n"
                  "printf 'dfu-util: Warning: \\351\\n' >&2\n"
                  "while [ ! -e \"$0.2\" ]; do sleep 0.02; done\nprintf 'last'\nexit 74");
        ToolRun run(tool.path(), {QStringLiteral("-D"), QStringLiteral("a file")});
        Reported reported;
        record(run, reported);
        connect(&run, &ToolRun::outputLine, this, [&] { tool.release("tool.1"); });
        connect(&run, &ToolRun::errorOutput, this, [&] { tool.release("tool.2"); });
        test::run(run.run());
        QCOMPARE(reported.events,
                 (QStringList{"out first", QStringLiteral("err dfu-util: Warning: \u00e9\n"),
                              "out last"}));
        QCOMPARE(run.standardError(), QByteArray("dfu-util: Warning: \xe9\n"));
        QCOMPARE(run.exitCode(), 74);
        QCOMPARE(run.processId(), 0);
    }

    // The program and its arguments reach the tool as given, with no shell between.
    void argumentsReachTheToolAsGiven() {
        Tool tool("printf '%s|' \"$@\"");
        const QStringList arguments{"-s", "0x08000000:leave", "a b", "$HOME", "'q'"};
        ToolRun run(tool.path(), arguments);
        Reported reported;
        record(run, reported);
        test::run(run.run());
        QCOMPARE(reported.events, QStringList{"out " + arguments.join('|') + "|"});
    }

    // Kept to judge the run by: the start of what the tool said, however much it says; every
    // chunk is still reported.
    void standardErrorIsKeptUpToItsLimit() {
        Tool tool("printf 'LIBUSB_ERROR_ACCESS\\n' >&2\nhead -c 1048576 /dev/zero >&2\nexit 74");
        ToolRun run(tool.path(), {});
        qint64 reportedBytes = 0;
        connect(&run, &ToolRun::errorOutput, this,
                [&](const QByteArray& chunk) { reportedBytes += chunk.size(); });
        test::run(run.run());
        QCOMPARE(reportedBytes, qint64(1048576 + 20));
        QVERIFY(run.standardError().startsWith("LIBUSB_ERROR_ACCESS\n"));
        QVERIFY2(run.standardError().size() < 1048576,
                 qPrintable(QString::number(run.standardError().size())));
        QVERIFY(run.standardError().size() >= ToolRun::kKeptErrorBytes);
    }

    void aToolThatCannotStart_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QTest::newRow("not an executable format") << QByteArray("not an executable format");
        QTest::newRow("missing") << QByteArray();
    }

    void aToolThatCannotStart() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("tool");
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        ToolRun run(path, {});
        Reported reported;
        record(run, reported);
        try {
            test::run(run.run());
            QFAIL("the run did not fail");
        } catch (const OrvelError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("Cannot start " + path + ": "),
                     e.what());
        }
        QVERIFY(!run.isRunning());
        QCOMPARE(run.processId(), 0);
        QCOMPARE(reported.events, QStringList{});
        // Nothing to stop.
        run.stop();
        run.endNow();
    }

    // The exit code judged: a tool ended by a signal never passes as a success.
    void theExitCode_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<qint64>("code");
        QTest::newRow("exit 0") << QByteArray("exit 0") << qint64(0);
        QTest::newRow("exit 74") << QByteArray("exit 74") << qint64(74);
        QTest::newRow("killed") << QByteArray("kill -KILL $$") << qint64(128 + SIGKILL);
        QTest::newRow("terminated") << QByteArray("kill -TERM $$") << qint64(128 + SIGTERM);
        QTest::newRow("SIGPIPE is ignored") << QByteArray("kill -PIPE $$\nexit 3") << qint64(3);
    }

    void theExitCode() {
        QFETCH(QByteArray, script);
        QFETCH(qint64, code);
        Tool tool(script);
        ToolRun run(tool.path(), {});
        test::run(run.run());
        QCOMPARE(qint64(run.exitCode()), code);
    }

    // "Stop": SIGTERM to the tool's group (the tool and the sleep it runs); SIGKILL after the
    // grace for a tool that stays.
    void stopEndsTheToolAndItsGroup_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QStringList>("lines"); // among what it printed
        QTest::addColumn<qint64>("code");
        QTest::newRow("ends on SIGTERM") << QByteArray() << QStringList{} << qint64(128 + SIGTERM);
        // It says so each time it is sent SIGTERM, and stays.
        QTest::newRow("ignores SIGTERM") << QByteArray("trap 'echo TERM' TERM\n")
                                         << QStringList{"out TERM"} << qint64(128 + SIGKILL);
    }

    void stopEndsTheToolAndItsGroup() {
        QFETCH(QByteArray, first);
        QFETCH(QStringList, lines);
        QFETCH(qint64, code);
        Tool tool(waiting(first));
        ToolRun run(tool.path(), {});
        Reported reported;
        record(run, reported);
        auto task = run.run();
        QTRY_VERIFY(printed(reported, "ready") > 0);
        const qint64 pid = printed(reported, "ready");
        const qint64 child = printed(reported, "child");
        QCOMPARE(run.processId(), pid);
        QVERIFY(run.isRunning());
        // Its own process group, which it leads.
        QCOMPARE(qint64(::getpgid(pid_t(pid))), pid);
        run.stop();
        test::run(std::move(task));
        QCOMPARE(qint64(run.exitCode()), code);
        for (const QString& line : lines)
            QVERIFY2(reported.events.contains(line), qPrintable(reported.events.join('|')));
        QVERIFY(processGone(pid));
        // What it started went with it.
        QTRY_VERIFY(processEnded(child));
    }

    // The utility exits: the tool is ended and reaped before endNow returns.
    void endNowEndsTheToolAtOnce() {
        Tool tool(waiting("trap '' TERM\n"));
        ToolRun run(tool.path(), {});
        run.setEndGrace(300ms);
        Reported reported;
        record(run, reported);
        auto task = run.run();
        QTRY_VERIFY(printed(reported, "ready") > 0);
        const qint64 pid = printed(reported, "ready");
        const qint64 child = printed(reported, "child");
        run.endNow();
        QVERIFY(!run.isRunning());
        QVERIFY(processGone(pid));
        QTRY_VERIFY(processEnded(child));
        QCOMPARE(run.processId(), 0);
        // Were the loop to turn again, the run would end as the tool's failure.
        test::run(std::move(task));
        QCOMPARE(qint64(run.exitCode()), qint64(128 + SIGKILL));
    }

    // Silent after the limit without output; output on either stream ends it, and the end of
    // the run does too.
    void silenceComesAndGoes() {
        Tool tool("printf 'one\\n'\nwhile [ ! -e \"$0.1\" ]; do sleep 0.02; done\n"
                  "printf 'two\\n'\nwhile [ ! -e \"$0.2\" ]; do sleep 0.02; done\n"
                  "printf 'three\\n' >&2\nwhile [ ! -e \"$0.3\" ]; do sleep 0.02; done\nexit 0");
        ToolRun run(tool.path(), {});
        run.setSilenceLimit(20ms);
        Reported reported;
        record(run, reported);
        auto task = run.run();
        QTRY_VERIFY(run.isSilent() && !reported.events.isEmpty());
        reported.silence.clear();
        tool.release("tool.1");
        QTRY_COMPARE(reported.silence, (QList<bool>{false, true}));
        tool.release("tool.2");
        QTRY_COMPARE(reported.silence, (QList<bool>{false, true, false, true}));
        tool.release("tool.3");
        test::run(std::move(task));
        QCOMPARE(reported.silence, (QList<bool>{false, true, false, true, false}));
        QVERIFY(!run.isSilent());
        QCOMPARE(reported.events, (QStringList{"out one", "out two", "err three\n"}));
    }

    // A tool that prints without a pause is never silent.
    void aToolThatKeepsTalkingIsNeverSilent() {
        Tool tool("printf 'Download 1%%\\nDownload 2%%\\n'");
        ToolRun run(tool.path(), {});
        Reported reported;
        record(run, reported);
        test::run(run.run());
        QCOMPARE(reported.silence, QList<bool>{});
    }

    // The tool holds the run's lock with us, and the lock names it: a run that asks while the
    // tool writes is refused, even once our own hold is gone.
    void theToolHoldsTheLock() {
        QTemporaryDir state;
        FileRunLocks locks(state.path());
        RunLockResult taken = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(taken));
        auto held = std::move(std::get<std::unique_ptr<HeldRunLock>>(taken));
        // Nothing in the background: that would hold the lock after the tool.
        Tool tool("echo \"ready $$\"\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; "
                  "done\nexit 0");
        ToolRun run(tool.path(), {});
        run.setLock(held.get());
        Reported reported;
        record(run, reported);
        auto task = run.run();
        QTRY_VERIFY(printed(reported, "ready") > 0);
        const qint64 pid = printed(reported, "ready");
        // While both hold it, the refusal names the tool.
        const RunLockResult whileHeld = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        QVERIFY(std::holds_alternative<RunLockHolder>(whileHeld));
        QCOMPARE(std::get<RunLockHolder>(whileHeld).toolPid, pid);
        held.reset();
        QVERIFY(std::holds_alternative<RunLockHolder>(
            locks.take(QStringLiteral("window"), QStringLiteral("1-1"))));
        tool.release("tool.go");
        test::run(std::move(task));
        QCOMPARE(run.exitCode(), 0);
        // With the tool gone, the lock is free again.
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QStringLiteral("1-1"))));
    }

    // Of our descriptors only the lock's reach the tool: one a library opened without
    // close-on-exec (libserialport's, of the Orvel's port) stays with us.
    void onlyTheLockReachesTheTool() {
        QTemporaryDir state, elsewhere;
        const QByteArray port = QFile::encodeName(elsewhere.filePath(QStringLiteral("port")));
        const int leaked = ::open(port.constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(leaked >= 0);
        FileRunLocks locks(state.path());
        RunLockResult taken = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        auto held = std::move(std::get<std::unique_ptr<HeldRunLock>>(taken));
        // What the tool has open, by the files they name.
        Tool tool("for fd in /proc/$$/fd/*; do echo \"open $(readlink \"$fd\")\"; done");
        ToolRun run(tool.path(), {});
        run.setLock(held.get());
        Reported reported;
        record(run, reported);
        test::run(run.run());
        ::close(leaked);
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(!reported.events.contains(QStringLiteral("out open ") + QFile::decodeName(port)));
        for (const QString& lock : {locks.lockPath(), locks.lockPath(QStringLiteral("1-1"))})
            QVERIFY2(reported.events.contains(QStringLiteral("out open ") + lock),
                     qPrintable(reported.events.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestToolRun)
#include "tst_tool_run.moc"
