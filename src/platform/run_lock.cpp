#include "platform/run_lock.h"

#include "platform/failures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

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
bool alive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

void writeAt(int fd, off_t offset, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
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

// An open lock file; closed (and so let go, unless a child holds it too) with this object.
struct LockFile {
    int fd = -1;
    LockFile() = default;
    explicit LockFile(int fd) : fd(fd) {}
    LockFile(LockFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    LockFile& operator=(LockFile&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~LockFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

LockFile openLockFile(const QString& path) {
    // O_NOFOLLOW: a link planted at the name is refused, never followed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OrvelError(QStringLiteral("Cannot open the update lock %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return LockFile(fd);
}

// Locks at once; false when another holds it. Throws for any other failure.
bool lockNow(const LockFile& file, int how, const QString& path) {
    int taken;
    do {
        taken = ::flock(file.fd, how | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    throw OrvelError(QStringLiteral("Cannot lock %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Who holds a lock that was refused. A record left by a run that has ended (the lock file of
// every device keeps the last one that named none) names nobody.
RunLockHolder holderOf(const LockFile& file) {
    RunLockHolder holder = readHolder(file.fd);
    if (!alive(holder.pid) && !alive(holder.toolPid))
        return {};
    return holder;
}

// A run that names no device is kept out by any device's run: the first such run found, by the
// device lock that it holds.
RunLockHolder deviceRunHolder(const QString& dir) {
    const QStringList names = QDir(dir).entryList({QStringLiteral("update-*.lock")}, QDir::Files);
    for (const QString& name : names) {
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const LockFile file(fd);
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return holderOf(file);
    }
    return {};
}

class FileLock final : public HeldRunLock {
public:
    FileLock(LockFile all, LockFile device, QByteArray record)
        : m_all(std::move(all)), m_device(std::move(device)), m_record(std::move(record)) {}
    QList<int> descriptors() const override {
        return m_device.fd >= 0 ? QList<int>{m_all.fd, m_device.fd} : QList<int>{m_all.fd};
    }
    void recordTool(qint64 pid) override {
        writeAt(recordFile().fd, m_record.size(), "tool=" + QByteArray::number(pid) + '\n');
    }
    const LockFile& recordFile() const { return m_device.fd >= 0 ? m_device : m_all; }

private:
    LockFile m_all;    // every device's: shared, or exclusive when no device is named
    LockFile m_device; // the device's own, exclusive; none when no device is named
    QByteArray m_record;
};
#endif
} // namespace

QString RunLockHolder::describe() const {
    // Shown on the error page: marked for translation.
#ifdef Q_OS_UNIX
    // A utility that was killed mid-write leaves its tool writing, and holding the lock.
    if (pid > 0 && !alive(pid) && alive(toolPid))
        return QCoreApplication::translate(
                   "RunLock", "the flashing tool of an update whose utility has ended (process %1)")
            .arg(toolPid);
#endif
    if (pid <= 0)
        return QCoreApplication::translate("RunLock", "another process of this utility");
    if (kind == QLatin1String("window"))
        return QCoreApplication::translate("RunLock", "a window of this utility (process %1)")
            .arg(pid);
    if (kind == QLatin1String("command line"))
        return QCoreApplication::translate("RunLock", "the command line (process %1)").arg(pid);
    return QCoreApplication::translate("RunLock", "another process of this utility (process %1)")
        .arg(pid);
}

QString userStateDirectory() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvel-updater");
}

FileRunLocks::FileRunLocks(QString directory) : m_directory(std::move(directory)) {}

QString FileRunLocks::lockPath(const QString& device) const {
    const QString dir = m_directory.isEmpty() ? userStateDirectory() : m_directory;
    if (device.isEmpty())
        return dir + QStringLiteral("/update.lock");
    // A port path is digits, dots and dashes; anything else is kept out of the file name.
    QString name = device;
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return dir + QStringLiteral("/update-") + name + QStringLiteral(".lock");
}

RunLockResult FileRunLocks::take(const QString& kind, const QString& device) {
#ifdef Q_OS_UNIX
    const QString allPath = lockPath();
    const QString dir = QFileInfo(allPath).absolutePath();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    LockFile all = openLockFile(allPath);
    if (!lockNow(all, device.isEmpty() ? LOCK_EX : LOCK_SH, allPath)) {
        // Held for every device by a run that names none, or (when this one names none) shared
        // by runs that each hold a device: then the record here may be an older run's.
        if (device.isEmpty()) {
            const RunLockHolder holder = deviceRunHolder(dir);
            if (holder.pid > 0 || holder.toolPid > 0)
                return holder;
        }
        return holderOf(all);
    }
    LockFile own;
    if (!device.isEmpty()) {
        const QString ownPath = lockPath(device);
        own = openLockFile(ownPath);
        if (!lockNow(own, LOCK_EX, ownPath))
            return holderOf(own);
    }
    const QByteArray record =
        "pid=" + QByteArray::number(qint64(::getpid())) + "\nkind=" + kind.toUtf8() + '\n';
    auto held = std::make_unique<FileLock>(std::move(all), std::move(own), record);
    const int fd = held->recordFile().fd;
    if (::ftruncate(fd, 0) == 0)
        writeAt(fd, 0, record);
    return held;
#else
    Q_UNUSED(kind);
    Q_UNUSED(device);
    return std::unique_ptr<HeldRunLock>();
#endif
}

} // namespace orvel
