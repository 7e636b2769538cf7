// The update lock: one run at a time across processes, who holds it said to the refused run,
// and held on by a child (the flashing tool) that outlives its holder.
#include "platform/failures.h"
#include "platform/run_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

namespace {
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QString userName(qint64 uid) {
    const passwd* entry = ::getpwuid(uid_t(uid));
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}
} // namespace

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

    // Its place is the machine's, whatever the user's environment says: every user, session and
    // service finds the same file.
    void theLockIsTheMachines() {
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        qputenv("HOME", QFile::encodeName(state.path()));
        QCOMPARE(FileRunLocks().lockPath(), QStringLiteral("/run/lock/orvel-updater.lock"));
        QCOMPARE(FileRunLocks().lockPath(QStringLiteral("1-1.4")),
                 QStringLiteral("/run/lock/orvel-updater-1-1.4.lock"));
    }

    // Made for every user whatever the umask, so that a run as root does not lock the users
    // out; a file of our own that lost that mode gets it back.
    void lockFilesOpenToEveryUser() {
        QTemporaryDir dir;
        FileRunLocks locks(dir.path());
        const mode_t old = ::umask(077);
        RunLockResult held = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        ::umask(old);
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(held));
        held = RunLockHolder{};
        for (const QString& path : {locks.lockPath(), locks.lockPath(QStringLiteral("1-1"))})
            QCOMPARE(modeOf(path), 0666);
        QVERIFY(::chmod(QFile::encodeName(locks.lockPath()).constData(), 0600) == 0);
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QStringLiteral("1-1"))));
        QCOMPARE(modeOf(locks.lockPath()), 0666);
    }

    // Anything at a lock's name that is not a lock file this utility can use is refused as
    // busy, naming the file and its owner, and left as it is: never followed, never replaced.
    void aFileThatIsNoLockIsNamed_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("fault");
        QTest::newRow("a link") << "link"
                                << "it is a symbolic link";
        QTest::newRow("a folder") << "folder"
                                  << "it is not a regular file";
        QTest::newRow("a named pipe") << "fifo"
                                      << "it is not a regular file";
        QTest::newRow("another user's, closed to others")
            << "theirs 0600"
            << (::geteuid() == 0 ? "others cannot use it (mode 0600)" : "others cannot open it");
        QTest::newRow("another user's, read-only to others")
            << "theirs 0644"
            << (::geteuid() == 0 ? "others cannot use it (mode 0644)" : "others cannot open it");
    }
    void aFileThatIsNoLockIsNamed() {
        QFETCH(QString, what);
        QFETCH(QString, fault);
        QTemporaryDir dir, elsewhere;
        FileRunLocks locks(dir.path());
        const QString path = locks.lockPath(QStringLiteral("1-1"));
        const QByteArray native = QFile::encodeName(path);
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        qint64 owner = ::getuid();
        if (what == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, path));
        } else if (what == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (what == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(native.constData(), 0666) == 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root to make a file of another user");
            QVERIFY(QFile::copy(victim, path));
            QVERIFY(::chmod(native.constData(),
                            what.endsWith(QLatin1String("0600")) ? 0600 : 0644) == 0);
            owner = 65534;
            QVERIFY(::chown(native.constData(), uid_t(owner), gid_t(owner)) == 0);
        }
        struct stat before {};
        QVERIFY(::lstat(native.constData(), &before) == 0);

        const RunLockResult refused = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        QVERIFY(std::holds_alternative<RunLockHolder>(refused));
        const RunLockHolder holder = std::get<RunLockHolder>(refused);
        QCOMPARE(holder.plantedFile, path);
        QCOMPARE(holder.plantedOwner, owner);
        QCOMPARE(holder.describe(),
                 QStringLiteral("the lock file %1 belongs to user %2 and this utility cannot use "
                                "it: %3")
                     .arg(path, userName(owner), fault));
        QCOMPARE(holder.advice(),
                 QStringLiteral("if no update is running at this Orvel, ask %1 or an "
                                "administrator to remove it (sudo rm %2), then start this update "
                                "again")
                     .arg(userName(owner), path));
        struct stat after {};
        QVERIFY(::lstat(native.constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    // The lock folder keeps each user's files from the others; one that does not, or none at
    // all, is named (the page "Could not save the update" shows it), and nothing is made there.
    void aFolderThatCannotKeepLocksIsNamed_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing") << "missing";
        QTest::newRow("open to others, not sticky") << "open";
        QTest::newRow("a file") << "file";
    }
    void aFolderThatCannotKeepLocksIsNamed() {
        QFETCH(QString, what);
        QTemporaryDir parent;
        const QString dir = parent.filePath(QStringLiteral("lock"));
        if (what == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(dir));
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        } else if (what == QLatin1String("file")) {
            QFile file(dir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        FileRunLocks locks(dir);
        try {
            locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
            QFAIL("a lock taken in a folder that cannot keep it");
        } catch (const SaveError& e) {
            QCOMPARE(e.directory(), dir);
        }
        QVERIFY(!QFile::exists(locks.lockPath()));
    }

    // Another user's run at the same device: refused, naming that user and its process, as the
    // kernel lists the lock's holder (whatever the file's record says).
    void anotherUsersRunIsNamed() {
        if (::geteuid() != 0)
            QSKIP("needs root to run a process as another user");
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
        FileRunLocks locks(dir.path());
        // The files exist (made by root, open to all), as after an earlier run of root's.
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("command line"), QStringLiteral("1-1"))));
        QProcess other;
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("flock"),
                     QStringLiteral("--exclusive"), QStringLiteral("--close"),
                     locks.lockPath(QStringLiteral("1-1")), QStringLiteral("sh"),
                     QStringLiteral("-c"), QStringLiteral("echo locked; exec sleep 30")});
        QVERIFY(other.waitForReadyRead(10000));
        QCOMPARE(other.readAllStandardOutput(), QByteArray("locked\n"));

        const RunLockResult refused = locks.take(QStringLiteral("window"), QStringLiteral("1-1"));
        QVERIFY(std::holds_alternative<RunLockHolder>(refused));
        const RunLockHolder holder = std::get<RunLockHolder>(refused);
        QCOMPARE(holder.uid, qint64(65534));
        QCOMPARE(holder.describe(),
                 QStringLiteral("another user's update is running at this Orvel (user %1, "
                                "process %2)")
                     .arg(userName(65534))
                     .arg(other.processId()));
        QCOMPARE(holder.advice(),
                 QStringLiteral("let it finish, or ask %1 to stop it, then start this update again")
                     .arg(userName(65534)));
        other.kill();
        QVERIFY(other.waitForFinished());
        QVERIFY(std::holds_alternative<std::unique_ptr<HeldRunLock>>(
            locks.take(QStringLiteral("window"), QStringLiteral("1-1"))));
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
        RunLockHolder holder;
        holder.pid = holderPid;
        holder.kind = kind;
        holder.toolPid = toolPid;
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
