#include "platform/temp_dir.h"

#include "platform/failures.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
// A folder that could not be made: "Could not save the update" names it.
constexpr int kSaveFailedCode = 1;

#ifdef Q_OS_UNIX
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Empties a folder that had been open to others: nothing in it can be trusted. Links are
// removed, never followed.
void sweep(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    DIR* stream = ::opendir(native.constData());
    if (!stream)
        throw SaveError(kSaveFailedCode, dir,
                        QStringLiteral("Cannot read it: %1").arg(systemError()));
    QStringList doomed;
    QList<bool> folders;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone already
        doomed.append(dir + QLatin1Char('/') + QFile::decodeName(name));
        folders.append(S_ISDIR(info.st_mode));
    }
    ::closedir(stream);
    for (qsizetype i = 0; i < doomed.size(); ++i) {
        // removeRecursively unlinks the links it meets rather than following them.
        const bool removed = folders[i] ? QDir(doomed[i]).removeRecursively()
                                        : ::unlink(QFile::encodeName(doomed[i]).constData()) == 0;
        if (!removed)
            throw SaveError(kSaveFailedCode, dir,
                            QStringLiteral("Cannot remove %1").arg(doomed[i]));
    }
}

// Creates (mode 0700) or checks a folder of a stable name in a place of the user's own, and
// leaves it fit to make runs' folders in.
QString privateDirectory(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw SaveError(kSaveFailedCode, dir,
                        QStringLiteral("Cannot create it: %1").arg(systemError()));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw SaveError(kSaveFailedCode, dir,
                        QStringLiteral("Cannot inspect it: %1").arg(systemError()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw SaveError(kSaveFailedCode, dir,
                        QStringLiteral("Refused: not a folder owned by this user"));
    if ((info.st_mode & 077) != 0) {
        if (::chmod(native.constData(), 0700) != 0)
            throw SaveError(kSaveFailedCode, dir,
                            QStringLiteral("Refused: others may write to it"));
        sweep(dir);
    }
    return dir;
}

// mkdtemp: a new name that nobody can have taken first, made 0700.
QString uniqueDirectory(const QString& parent, const QString& prefix) {
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw SaveError(kSaveFailedCode, parent,
                        QStringLiteral("Cannot create a folder in it: %1").arg(systemError()));
    return QFile::decodeName(pattern);
}

bool forbidsPrograms(const QString& dir) {
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(dir).constData(), &info) == 0 &&
           (info.f_flag & ST_NOEXEC) != 0;
}

// The per-user runtime folder when it is one: absolute, a real folder, ours, closed to others.
bool usableRuntimeFolder(const QString& dir) {
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    struct stat info {};
    return ::lstat(QFile::encodeName(dir).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
#endif

// The temporary folder as named: Qt's tempPath() is empty for a TMPDIR that does not exist,
// which would put the run's folder at the root.
QString temporaryBase() {
    const QString path = QDir::tempPath();
    if (!path.isEmpty())
        return path;
    const QString named = qEnvironmentVariable("TMPDIR");
    return named.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(named);
}
} // namespace

void TempDirLookup::removeRunDirectory(const QString& directory) {
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
}

PrivateTempDir::PrivateTempDir(QString tempBase, QString cacheBase,
                               std::optional<QString> runtimeBase)
    : m_tempBase(std::move(tempBase)), m_cacheBase(std::move(cacheBase)),
      m_runtimeBase(std::move(runtimeBase)) {}

QString PrivateTempDir::newRunDirectory() {
#ifdef Q_OS_UNIX
    const QString runtime =
        m_runtimeBase ? *m_runtimeBase : qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (usableRuntimeFolder(runtime))
        return uniqueDirectory(privateDirectory(runtime + QStringLiteral("/orvel-updater")),
                               QStringLiteral("run-"));
    const QString base = m_tempBase.isEmpty() ? temporaryBase() : m_tempBase;
    return uniqueDirectory(base, QStringLiteral("orvel-updater-"));
#else
    const QString base = m_tempBase.isEmpty() ? temporaryBase() : m_tempBase;
    const QString dir = base + QStringLiteral("/orvel-updater-") +
                        QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QDir().mkpath(dir))
        throw SaveError(kSaveFailedCode, base, QStringLiteral("Cannot create %1").arg(dir));
    return dir;
#endif
}

QString PrivateTempDir::toolDirectory(const QString& runDirectory) {
#ifdef Q_OS_UNIX
    if (!forbidsPrograms(runDirectory))
        return runDirectory;
    // Hardened systems mount the temporary folder noexec; the user's cache folder is as
    // private and lets the tool run.
    const QString base =
        m_cacheBase.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            : m_cacheBase;
    if (base.isEmpty() || !QDir().mkpath(base))
        throw SaveError(
            kSaveFailedCode, runDirectory,
            QStringLiteral("It does not let programs run and no cache folder can be had"));
    return uniqueDirectory(privateDirectory(base + QStringLiteral("/orvel-updater")),
                           QStringLiteral("run-"));
#else
    return runDirectory;
#endif
}

QString FixedTempDir::newRunDirectory() {
#ifdef Q_OS_UNIX
    m_made.append(uniqueDirectory(m_path, QStringLiteral("run-")));
#else
    m_made.append(m_path);
#endif
    return m_made.last();
}

} // namespace orvel
