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
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
// A folder without a lock file to be had: "Could not save the update" names it.
constexpr int kLockFolderCode = 1;
// Every user who may update opens every lock file, whoever made it.
constexpr mode_t kLockFileMode = 0666;

#ifdef Q_OS_UNIX
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool alive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The user a process runs as, or -1 when the system does not tell.
qint64 ownerOfProcess(qint64 pid) {
    struct stat info {};
    if (pid <= 0 || ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &info) != 0)
        return -1;
    return info.st_uid;
}

QString userName(qint64 uid) {
    if (uid < 0)
        return QCoreApplication::translate("RunLock", "unknown");
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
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

// The processes that took a lock on the file open at fd, as the kernel lists them. The record in
// the file is written by its holder and any user may write it; this list only the kernel does.
// A process listed there may have ended since, leaving the lock to a child.
QList<qint64> kernelHolders(int fd) {
    struct stat info {};
    QList<qint64> pids;
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &info) != 0 || !locks.open(QIODevice::ReadOnly))
        return pids;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5678 0 EOF"; the device as hex major:minor.
    const QByteArray wanted = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(quint64(info.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == wanted)
            pids.append(fields[4].toLongLong());
    }
    return pids;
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

// A file at a lock's name that is not a lock file this utility made: named with its owner.
RunLockHolder planted(const QString& path, const QString& fault) {
    RunLockHolder holder;
    holder.plantedFile = path;
    holder.plantedFault = fault;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        holder.plantedOwner = info.st_uid;
    return holder;
}

using Opened = std::variant<LockFile, RunLockHolder>;

// Opens the lock file at path, making it when there is none. Never through a link, never
// anything but a regular file; an existing file is opened without O_CREAT, which a sticky folder
// refuses on another user's file (fs.protected_regular) even when its mode lets us in.
Opened openLockFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    bool made = false;
    // A file that goes between the two opens (an administrator clearing it) is looked for again.
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::open(native.constData(), flags);
        if (fd >= 0)
            break;
        if (errno == ENOENT) {
            fd = ::open(native.constData(), flags | O_CREAT | O_EXCL, kLockFileMode);
            if (fd >= 0) {
                made = true;
                break;
            }
            if (errno == EEXIST)
                continue;
            throw SaveError(kLockFolderCode, folder,
                            QStringLiteral("Cannot create the update lock %1: %2")
                                .arg(path, systemError(errno)));
        }
        if (errno == EACCES || errno == EPERM)
            return planted(path, QCoreApplication::translate("RunLock", "others cannot open it"));
        if (errno == ELOOP)
            return planted(path, QCoreApplication::translate("RunLock", "it is a symbolic link"));
        if (errno == EISDIR || errno == ENXIO || errno == EWOULDBLOCK)
            return planted(path,
                           QCoreApplication::translate("RunLock", "it is not a regular file"));
        throw SaveError(
            kLockFolderCode, folder,
            QStringLiteral("Cannot open the update lock %1: %2").arg(path, systemError(errno)));
    }
    if (fd < 0)
        throw SaveError(
            kLockFolderCode, folder,
            QStringLiteral("Cannot open the update lock %1: it keeps going away").arg(path));
    LockFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw SaveError(
            kLockFolderCode, folder,
            QStringLiteral("Cannot inspect the update lock %1: %2").arg(path, systemError(errno)));
    if (!S_ISREG(info.st_mode))
        return planted(path, QCoreApplication::translate("RunLock", "it is not a regular file"));
    if ((info.st_mode & 07777) != kLockFileMode) {
        // Ours (made now, or left by an earlier run of this user): the mode is set explicitly,
        // whatever the umask made of it, so that a run as root does not lock the users out.
        // Another user's file that others cannot use is not one this utility made.
        if (!made && info.st_uid != ::geteuid())
            return planted(path, QCoreApplication::translate("RunLock", "others cannot use it "
                                                                        "(mode %1)")
                                     .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        if (::fchmod(fd, kLockFileMode) != 0)
            throw SaveError(kLockFolderCode, folder,
                            QStringLiteral("Cannot open the update lock %1 to every user: %2")
                                .arg(path, systemError(errno)));
    }
    return file;
}

// The folder must keep every user's lock file from every other user: a folder others may write
// to without the sticky bit would let them remove a held lock's file.
void checkFolder(const QString& dir) {
    struct stat info {};
    if (::stat(QFile::encodeName(dir).constData(), &info) != 0)
        throw SaveError(kLockFolderCode, dir,
                        QStringLiteral("Cannot use the lock folder: %1").arg(systemError(errno)));
    if (!S_ISDIR(info.st_mode))
        throw SaveError(kLockFolderCode, dir,
                        QStringLiteral("Cannot use the lock folder: it is not a folder"));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        throw SaveError(kLockFolderCode, dir,
                        QStringLiteral("Cannot use the lock folder: others may remove files in "
                                       "it (it lacks the sticky bit)"));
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
    throw SaveError(kLockFolderCode, QFileInfo(path).absolutePath(),
                    QStringLiteral("Cannot lock %1: %2").arg(path, systemError(errno)));
}

// Who holds a lock that was refused. The record is trusted while the process it names (or its
// tool) still holds the lock; a record left by a run that has ended, or one that names no
// process the kernel lists, gives way to the kernel's holder. The user is the system's word.
RunLockHolder holderOf(const LockFile& file) {
    RunLockHolder holder = readHolder(file.fd);
    const QList<qint64> listed = kernelHolders(file.fd);
    const bool recordHolds =
        (alive(holder.pid) && (listed.isEmpty() || listed.contains(holder.pid))) ||
        (!alive(holder.pid) && alive(holder.toolPid));
    if (!recordHolds) {
        holder = {};
        for (const qint64 pid : listed) {
            if (alive(pid)) {
                holder.pid = pid;
                break;
            }
        }
    }
    const qint64 uid = ownerOfProcess(alive(holder.pid) ? holder.pid : holder.toolPid);
    if (uid >= 0 && uid_t(uid) != ::getuid())
        holder.uid = uid;
    return holder;
}

// A run that names no device is kept out by any device's run: the first such run found, by the
// device lock that it holds.
RunLockHolder deviceRunHolder(const QString& dir) {
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("orvel-updater-*.lock")}, QDir::Files);
    for (const QString& name : names) {
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    if (!plantedFile.isEmpty())
        return QCoreApplication::translate(
                   "RunLock", "the lock file %1 belongs to user %2 and this utility cannot use "
                              "it: %3")
            .arg(plantedFile, userName(plantedOwner), plantedFault);
    // A utility that was killed mid-write leaves its tool writing, and holding the lock.
    const bool orphanedTool = pid > 0 && !alive(pid) && alive(toolPid);
    if (uid >= 0) {
        const qint64 process = orphanedTool ? toolPid : pid;
        return process > 0
                   ? QCoreApplication::translate("RunLock",
                                                 "another user's update is running at this Orvel "
                                                 "(user %1, process %2)")
                         .arg(userName(uid))
                         .arg(process)
                   : QCoreApplication::translate("RunLock",
                                                 "another user's update is running at this Orvel "
                                                 "(user %1)")
                         .arg(userName(uid));
    }
    if (orphanedTool)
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

QString RunLockHolder::advice() const {
#ifdef Q_OS_UNIX
    if (!plantedFile.isEmpty())
        return QCoreApplication::translate(
                   "RunLock", "if no update is running at this Orvel, ask %1 or an administrator "
                              "to remove it (sudo rm %2), then start this update again")
            .arg(userName(plantedOwner), plantedFile);
    if (uid >= 0)
        return QCoreApplication::translate(
                   "RunLock", "let it finish, or ask %1 to stop it, then start this update again")
            .arg(userName(uid));
#endif
    return {};
}

QString machineLockDirectory() {
    return QStringLiteral("/run/lock");
}

QString userStateDirectory() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvel-updater");
}

FileRunLocks::FileRunLocks(QString directory) : m_directory(std::move(directory)) {}

QString FileRunLocks::lockPath(const QString& device) const {
    const QString dir = m_directory.isEmpty() ? machineLockDirectory() : m_directory;
    if (device.isEmpty())
        return dir + QStringLiteral("/orvel-updater.lock");
    // A port path is digits, dots and dashes; anything else is kept out of the file name.
    QString name = device;
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return dir + QStringLiteral("/orvel-updater-") + name + QStringLiteral(".lock");
}

RunLockResult FileRunLocks::take(const QString& kind, const QString& device) {
#ifdef Q_OS_UNIX
    const QString allPath = lockPath();
    const QString dir = QFileInfo(allPath).absolutePath();
    // The folder is the system's; it is never made here, so that no user owns it.
    checkFolder(dir);
    Opened opened = openLockFile(allPath);
    if (auto* holder = std::get_if<RunLockHolder>(&opened))
        return std::move(*holder);
    LockFile all = std::move(std::get<LockFile>(opened));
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
        opened = openLockFile(ownPath);
        if (auto* holder = std::get_if<RunLockHolder>(&opened))
            return std::move(*holder);
        own = std::move(std::get<LockFile>(opened));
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
