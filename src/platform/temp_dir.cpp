#include "platform/temp_dir.h"

#include "platform/failures.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
#ifdef Q_OS_UNIX
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Removes one entry without following it: a link goes, never what it points to.
void removeEntry(const QString& path, const struct stat& info) {
    const QByteArray native = QFile::encodeName(path);
    if (S_ISDIR(info.st_mode)) {
        // removeRecursively unlinks the links it meets rather than following them.
        if (!QDir(path).removeRecursively())
            throw OrvelError(QStringLiteral("Cannot remove %1").arg(path));
    } else if (::unlink(native.constData()) != 0) {
        throw OrvelError(QStringLiteral("Cannot remove %1: %2").arg(path, systemError()));
    }
}

// Keeps the regular files of ours that a directory holds (all of them, or none when `keep`
// is false) and removes everything else in it.
void sweep(const QString& dir, bool keep) {
    const QByteArray native = QFile::encodeName(dir);
    DIR* stream = ::opendir(native.constData());
    if (!stream)
        throw OrvelError(QStringLiteral("Cannot read %1: %2").arg(dir, systemError()));
    QStringList doomed;
    QList<struct stat> infos;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone already
        const bool ours = S_ISREG(info.st_mode) && info.st_uid == ::getuid();
        if (!keep || !ours) {
            doomed.append(dir + QLatin1Char('/') + QFile::decodeName(name));
            infos.append(info);
        }
    }
    ::closedir(stream);
    for (qsizetype i = 0; i < doomed.size(); ++i)
        removeEntry(doomed[i], infos[i]);
}

// Creates (mode 0700) or checks the private directory `dir` and leaves it fit to write into.
QString privateDirectory(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw OrvelError(QStringLiteral("Cannot create %1: %2").arg(dir, systemError()));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw OrvelError(QStringLiteral("Cannot inspect %1: %2").arg(dir, systemError()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw OrvelError(QStringLiteral("Refusing %1: not a directory owned by this user").arg(dir));
    const bool wasOpen = (info.st_mode & 077) != 0;
    if (wasOpen && ::chmod(native.constData(), 0700) != 0)
        throw OrvelError(QStringLiteral("Refusing %1: others may write to it").arg(dir));
    // While it was open, anyone could have put anything in it: nothing there is ours.
    sweep(dir, !wasOpen);
    return dir;
}

bool forbidsPrograms(const QString& dir) {
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(dir).constData(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}
#endif
} // namespace

PrivateTempDir::PrivateTempDir(QString base, QString cacheBase)
    : m_base(std::move(base)), m_cacheBase(std::move(cacheBase)) {}

QString PrivateTempDir::path() {
    const QString base =
        m_base.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) : m_base;
    if (base.isEmpty())
        throw OrvelError(QStringLiteral("No temporary directory is known on this system"));
#ifdef Q_OS_UNIX
    return privateDirectory(base + QStringLiteral("/orvel-updater-") + QString::number(::getuid()));
#else
    const QString dir = base + QStringLiteral("/orvel-updater");
    if (!QDir().mkpath(dir))
        throw OrvelError(QStringLiteral("Cannot create %1").arg(dir));
    return dir;
#endif
}

QString PrivateTempDir::toolDirectory() {
    const QString temp = path();
#ifdef Q_OS_UNIX
    if (!forbidsPrograms(temp))
        return temp;
    // Hardened systems mount the temporary directory noexec; the user's cache directory is
    // as private and lets the tool run.
    const QString base = m_cacheBase.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                             : m_cacheBase;
    if (base.isEmpty() || !QDir().mkpath(base))
        throw OrvelError(QStringLiteral("%1 does not let programs run and no cache directory can be had").arg(temp));
    return privateDirectory(base + QStringLiteral("/orvel-updater"));
#else
    return temp;
#endif
}

} // namespace orvel
