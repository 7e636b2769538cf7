#include "platform/run_lock.h"

#include "platform/failures.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
#ifdef Q_OS_UNIX
bool alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

void writeAt(int fd, off_t offset, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

RunLockHolder readHolder(int fd) {
    char buffer[512];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    RunLockHolder holder;
    if (n <= 0)
        return holder;
    for (const QByteArray& line : QByteArray(buffer, n).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals), value = line.mid(equals + 1);
        if (key == "pid")
            holder.pid = value.toLongLong();
        else if (key == "kind")
            holder.kind = QString::fromUtf8(value);
        else if (key == "tool")
            holder.toolPid = value.toLongLong();
    }
    return holder;
}

class FileLock final : public HeldRunLock {
public:
    FileLock(int fd, QByteArray record) : m_fd(fd), m_record(std::move(record)) {}
    ~FileLock() override {
        // The holder's record goes with the lock; a tool still holding it keeps it locked.
        ::close(m_fd);
    }
    int descriptor() const override { return m_fd; }
    void recordTool(qint64 pid) override {
        writeAt(m_fd, m_record.size(), "tool=" + QByteArray::number(pid) + '\n');
    }

private:
    int m_fd;
    QByteArray m_record;
};
#endif
} // namespace

QString RunLockHolder::describe() const {
#ifdef Q_OS_UNIX
    // A utility that was killed mid-write leaves its tool writing, and holding the lock.
    if (pid > 0 && !alive(pid) && alive(toolPid))
        return QStringLiteral("the flashing tool of an update whose utility has ended (process %1)").arg(toolPid);
#endif
    if (pid <= 0)
        return QStringLiteral("another process of this utility");
    if (kind == QLatin1String("window"))
        return QStringLiteral("a window of this utility (process %1)").arg(pid);
    if (kind == QLatin1String("command line"))
        return QStringLiteral("the command line (process %1)").arg(pid);
    return QStringLiteral("another process of this utility (process %1)").arg(pid);
}

QString userStateDirectory() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvel-updater");
}

FileRunLocks::FileRunLocks(QString directory) : m_directory(std::move(directory)) {}

QString FileRunLocks::lockPath() const {
    return (m_directory.isEmpty() ? userStateDirectory() : m_directory) + QStringLiteral("/update.lock");
}

RunLockResult FileRunLocks::take(const QString& kind) {
#ifdef Q_OS_UNIX
    const QString path = lockPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    // O_NOFOLLOW: a link planted at the name is refused, never followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OrvelError(QStringLiteral("Cannot open the update lock %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    int taken;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int error = errno;
        RunLockHolder holder = readHolder(fd);
        ::close(fd);
        if (error == EWOULDBLOCK)
            return holder;
        throw OrvelError(QStringLiteral("Cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    const QByteArray record = "pid=" + QByteArray::number(qint64(::getpid())) + "\nkind=" + kind.toUtf8() + '\n';
    if (::ftruncate(fd, 0) == 0)
        writeAt(fd, 0, record);
    return std::make_unique<FileLock>(fd, record);
#else
    Q_UNUSED(kind);
    return std::unique_ptr<HeldRunLock>();
#endif
}

} // namespace orvel
