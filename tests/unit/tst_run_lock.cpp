// The update lock: one run at a time across processes, who holds it said to the refused run,
// and held on by a child (the flashing tool) that outlives its holder.
#include "platform/run_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace orvel;

class TestRunLock : public QObject {
    Q_OBJECT

private slots:
    void aSecondRunIsToldWhoHoldsTheLock() {
        QTemporaryDir dir;
        FileRunLocks first(dir.path()), second(dir.path());
        RunLockResult held = first.take(QStringLiteral("command line"), QString());
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(held));

        const RunLockResult refused = second.take(QStringLiteral("window"), QString());
        QVERIFY(std::holds_alternative<RunLockHolder>(refused));
        const RunLockHolder holder = std::get<RunLockHolder>(refused);
        QCOMPARE(holder.pid, qint64(::getpid()));
        QCOMPARE(holder.describe(),
                 QStringLiteral("the command line (process %1)").arg(::getpid()));

        // Released with its holder; the next run takes it.
        held = RunLockHolder{};
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            second.take(QStringLiteral("window"), QString())));
    }

    // One run per device: runs at two USB port paths go side by side; a second run at the same
    // path, and a run that names no device (it could be any), are refused, and refuse.
    void oneRunPerDevice_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("together");
        QTest::newRow("two devices") << "1-1"
                                     << "1-2" << true;
        QTest::newRow("the same device") << "1-1.4"
                                         << "1-1.4" << false;
        QTest::newRow("a device, then one unnamed") << "1-1"
                                                    << "" << false;
        QTest::newRow("one unnamed, then a device") << ""
                                                    << "3-2" << false;
        QTest::newRow("two unnamed") << ""
                                     << "" << false;
    }
    void oneRunPerDevice() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, together);
        QTemporaryDir dir;
        FileRunLocks one(dir.path()), other(dir.path());
        RunLockResult held = one.take(QStringLiteral("window"), first);
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(held));
        RunLockResult next = other.take(QStringLiteral("command line"), second);
        QCOMPARE(std::holds_alternative<std::unique_ptr<HeldRunLock>>(next), together);
        if (!together) {
            QCOMPARE(std::get<RunLockHolder>(next).describe(),
                     QStringLiteral("a window of this utility (process %1)").arg(::getpid()));
            // Once the first run ends, the second one goes.
            held = RunLockHolder{};
            next = other.take(QStringLiteral("command line"), second);
            QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(next));
        }
    }

    // A path is only ever a name inside the lock folder.
    void aDevicePathStaysInTheFolder() {
        QTemporaryDir dir;
        FileRunLocks locks(dir.path());
        const QString path = locks.lockPath(QStringLiteral("../../1-1/x"));
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath());
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QStringLiteral("../../1-1/x"))));
        QVERIFY(QFile::exists(path));
    }

    // Its place is the user's state folder, the same for a desktop window and a cron job.
    void theLockLivesInTheStateFolder() {
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        QCOMPARE(FileRunLocks().lockPath(),
                 state.path() + QStringLiteral("/orvel-updater/update.lock"));
        FileRunLocks locks;
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QString())));
        QVERIFY(QFile::exists(state.path() + QStringLiteral("/orvel-updater/update.lock")));
    }

    void aLinkAtTheLockIsRefused() {
        QTemporaryDir dir, elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("update.lock"))));
        FileRunLocks locks(dir.path());
        QVERIFY_THROWS_EXCEPTION(std::exception, locks.take(QStringLiteral("window"), QString()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    void holderTexts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("holderAlive");
        QTest::addColumn<bool>("toolAlive");
        QTest::addColumn<QString>("wanted"); // %1: the holder's pid, %2: the tool's
        QTest::newRow("window") << "window" << true << false
                                << "a window of this utility (process %1)";
        QTest::newRow("command line")
            << "command line" << true << false << "the command line (process %1)";
        QTest::newRow("a window whose tool writes")
            << "window" << true << true << "a window of this utility (process %1)";
        QTest::newRow("a tool left by a killed utility")
            << "command line" << false << true
            << "the flashing tool of an update whose utility has ended (process %2)";
    }
    void holderTexts() {
        QFETCH(QString, kind);
        QFETCH(bool, holderAlive);
        QFETCH(bool, toolAlive);
        QFETCH(QString, wanted);
        QProcess alive, dead;
        alive.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        dead.start(QStringLiteral("true"));
        QVERIFY(alive.waitForStarted() && dead.waitForStarted());
        const qint64 deadPid = dead.processId();
        QVERIFY(dead.waitForFinished());
        const qint64 holderPid = holderAlive ? qint64(::getpid()) : deadPid;
        const qint64 toolPid = toolAlive ? alive.processId() : 0;
        const RunLockHolder holder{holderPid, kind, toolPid};
        QCOMPARE(holder.describe(), QString(wanted)
                                        .replace("%1", QString::number(holderPid))
                                        .replace("%2", QString::number(toolPid)));
        alive.kill();
        alive.waitForFinished();
    }

    // The flashing tool inherits the lock: while it runs, no new run starts, even once the
    // utility that started it is gone; once it ends, nothing blocks the next run.
    void aChildThatKeepsTheDescriptorKeepsTheLock() {
        QTemporaryDir dir;
        FileRunLocks locks(dir.path());
        RunLockResult taken = locks.take(QStringLiteral("command line"), QString());
        auto& held = std::get<std::unique_ptr<HeldRunLock>>(taken);
        const QList<int> descriptors = held->descriptors();
        QProcess tool;
        tool.setChildProcessModifier([descriptors] {
            for (const int descriptor : descriptors)
                ::fcntl(descriptor, F_SETFD, 0);
        });
        tool.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(tool.waitForStarted());
        held->recordTool(tool.processId());
        taken = RunLockHolder{}; // the utility lets go (or dies)

        const RunLockResult refused = locks.take(QStringLiteral("window"), QString());
        QVERIFY(std::holds_alternative<RunLockHolder>(refused));
        QCOMPARE(std::get<RunLockHolder>(refused).toolPid, tool.processId());

        tool.kill();
        QVERIFY(tool.waitForFinished());
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QString())));
    }
};

QTEST_GUILESS_MAIN(TestRunLock)
#include "tst_run_lock.moc"
