// The run log: the lines of the last run in memory and in last-update.log (mode 0600, replaced
// by the next run, at most 1 MiB, never written through a symlink), and the utility's ending
// on SIGTERM, SIGINT and SIGHUP.
#include "core/exit_guard.h"
#include "fakes.h"
#include "platform/run_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using namespace orvel;

namespace {
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
} // namespace

class TestRunLog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void linesGoToMemoryAndFile() {
        const QString path = m_dir.filePath("a/orvel-updater/last-update.log");
        RunLog log;
        log.append("before the run");
        log.begin(path);
        log.append("Firmware location: \"/tmp/x\"");
        log.append("stdout: Download\t[===] 40%");
        log.end();
        log.append("after the run");
        const QString expected = "Firmware location: \"/tmp/x\"\nstdout: Download\t[===] 40%\n";
        QCOMPARE(log.text(), expected);
        QCOMPARE(readFile(path), expected.toUtf8());
        QCOMPARE(modeOf(path) & 07777, 0600u);
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()) & 07777, 0700u);
    }

    void theNextRunReplacesIt() {
        const QString path = m_dir.filePath("replace/last-update.log");
        RunLog log;
        log.begin(path);
        log.append("first run");
        log.end();
        // Made readable by others in between: the new file is private again.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        log.begin(path);
        log.append("second run");
        QCOMPARE(log.text(), QStringLiteral("second run\n"));
        QCOMPARE(readFile(path), QByteArray("second run\n"));
        QCOMPARE(modeOf(path) & 07777, 0600u);
    }

    // Each run writes a file of its own, so that two runs never share one; the fixed name is
    // the newest run's from its first line, so a run that never ended (a crash) is there too.
    void eachRunHasAFileOfItsOwn() {
        const QString path = m_dir.filePath("own/last-update.log");
        RunLog crashed;
        crashed.begin(path);
        crashed.append("first run, cut short");
        QCOMPARE(readFile(path), QByteArray("first run, cut short\n"));
        const QString first = crashed.filePath();

        RunLog next;
        next.begin(path);
        next.append("second run");
        crashed.append("first run, still writing");
        QVERIFY(next.filePath() != first);
        QCOMPARE(readFile(path), QByteArray("second run\n"));
        QCOMPARE(readFile(first), QByteArray("first run, cut short\nfirst run, still writing\n"));
        QCOMPARE(modeOf(next.filePath()) & 07777, 0600u);
    }

    void onlyTheNewestRunsAreKept() {
        const QString path = m_dir.filePath("kept/last-update.log");
        QStringList files;
        for (int i = 0; i < RunLog::kKeptRuns + 3; ++i) {
            RunLog log;
            log.begin(path);
            log.append(QStringLiteral("run %1").arg(i));
            files.append(log.filePath());
            log.end();
        }
        const QStringList left = QDir(m_dir.filePath("kept"))
                                     .entryList({"last-update.*-*.log"}, QDir::Files, QDir::Name);
        QCOMPARE(left.size(), RunLog::kKeptRuns);
        QCOMPARE(m_dir.filePath("kept/") + left.last(), files.last());
        QCOMPARE(readFile(path), QStringLiteral("run %1\n").arg(RunLog::kKeptRuns + 2).toUtf8());
    }

    // A run still going (another Orvel's, side by side) keeps its log however many runs start
    // after it; once it ends, it is pruned as any.
    void theLogOfARunStillGoingIsKept() {
        const QString path = m_dir.filePath("going/last-update.log");
        RunLog going;
        going.begin(path);
        going.append(QStringLiteral("still writing"));
        for (int i = 0; i < RunLog::kKeptRuns + 2; ++i) {
            RunLog log;
            log.begin(path);
            log.end();
        }
        const auto left = [this] {
            return QDir(m_dir.filePath("going"))
                .entryList({"last-update.*-*.log"}, QDir::Files, QDir::Name);
        };
        QCOMPARE(left().size(), RunLog::kKeptRuns + 1);
        QCOMPARE(readFile(going.filePath()), QByteArray("still writing\n"));
        going.end();
        RunLog next;
        next.begin(path);
        next.end();
        QCOMPARE(left().size(), RunLog::kKeptRuns);
        QVERIFY(!QFile::exists(going.filePath()));
    }

    // A line from outside a run (a dropped file that was refused) joins the last run's log
    // instead of replacing it; a link put in the file's place is not written through.
    void aNoteKeepsTheLastRun() {
        const QString path = m_dir.filePath("note/last-update.log");
        RunLog log;
        log.begin(path);
        log.append("Failed to complete update util");
        log.end();
        log.note("Firmware file refused: the file does not end in a DFU suffix");
        const QString expected = "Failed to complete update util\n"
                                 "Firmware file refused: the file does not end in a DFU suffix\n";
        QCOMPARE(log.text(), expected);
        QCOMPARE(readFile(path), expected.toUtf8());

        const QString elsewhere = m_dir.filePath("note/elsewhere");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(elsewhere, path));
        log.note("another note");
        QVERIFY(!QFile::exists(elsewhere));
        QCOMPARE(log.text(), expected + "another note\n");
    }

    void neverWrittenThroughASymlink() {
        QDir(m_dir.path()).mkpath("link");
        const QString target = m_dir.filePath("precious.txt");
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me");
        precious.close();
        const QString path = m_dir.filePath("link/last-update.log");
        QVERIFY(QFile::link(target, path));
        RunLog log;
        log.begin(path);
        log.append("a line");
        QCOMPARE(readFile(target), QByteArray("keep me"));
        QVERIFY(S_ISREG(modeOf(path)));
        QCOMPARE(readFile(path), QByteArray("a line\n"));
    }

    void cutAtOneMebibyte() {
        const QString path = m_dir.filePath("big/last-update.log");
        RunLog log;
        log.begin(path);
        const QString line = QStringLiteral("stdout: Download\t[%1] 50%").arg(QString(1000, u'='));
        for (int i = 0; i < 1200; ++i)
            log.append(line);
        const QByteArray file = readFile(path);
        QVERIFY(file.size() <= RunLog::kLimit);
        QVERIFY(file.size() > RunLog::kLimit - 2 * line.size());
        QCOMPARE(file, log.text().toUtf8());
        QVERIFY(file.endsWith("[the log ends here: it reached its limit of 1 MiB]\n"));
        QCOMPARE(file.count("[the log ends here"), 1);
    }

    void unwritableFileKeepsTheLinesInMemory() {
        // Its folder cannot be made: the parent is a plain file.
        QFile plain(m_dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        RunLog log;
        log.begin(m_dir.filePath("plain/orvel-updater/last-update.log"));
        log.append("still kept");
        QCOMPARE(log.text(), QStringLiteral("still kept\n"));
        QVERIFY(log.filePath().isEmpty());
    }

    void printedLinesAreLoggedDuringARun() {
        test::FakeServices fakes;
        runLog().begin(m_dir.filePath("printed/last-update.log"));
        printLine("Success!");
        runLog().end();
        printLine("later");
        QCOMPARE(runLog().text(), QStringLiteral("Success!\n"));
        QCOMPARE(fakes.console.lines, (QStringList{"Success!", "later"}));
    }

    void defaultPath_data() {
        QTest::addColumn<QByteArray>("stateHome"); // null: unset
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath() + "/.local/state/orvel-updater/last-update.log";
        QTest::newRow("set") << QByteArray("/srv/state")
                             << "/srv/state/orvel-updater/last-update.log";
        QTest::newRow("unset") << QByteArray() << home;
        QTest::newRow("empty") << QByteArray("") << home;
        // Relative paths are to be ignored.
        QTest::newRow("relative") << QByteArray("state") << home;
    }

    void defaultPath() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        EnvGuard guard("XDG_STATE_HOME", stateHome);
        QCOMPARE(RunLog::defaultPath(), expected);
    }

    // The handlers only pass the signal on; the utility's reaction runs on the event loop.
    void quitSignalsReachTheEventLoop() {
        QList<int> received;
        QObject owner;
        QVERIFY(installQuitSignals(&owner, [&](int signal) { received.append(signal); }));
        for (const int signal : {SIGHUP, SIGTERM, SIGINT})
            ::raise(signal);
        QTRY_COMPARE(received, (QList<int>{SIGHUP, SIGTERM, SIGINT}));
        QCOMPARE(QString(quitSignalName(SIGTERM)), QStringLiteral("SIGTERM"));
    }
};

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_run_log.moc"
