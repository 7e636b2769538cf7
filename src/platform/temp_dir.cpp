#include "platform/temp_dir.h"

#include "platform/errors.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel {

PrivateTempDir::PrivateTempDir(QString base) : m_base(std::move(base)) {}

QString PrivateTempDir::path() {
    const QString base =
        m_base.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) : m_base;
    if (base.isEmpty())
        throw OrvelError(QStringLiteral("No temporary directory is known on this system"));
#ifdef Q_OS_UNIX
    const QString dir = base + QStringLiteral("/orvel-updater-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw OrvelError(QStringLiteral("Cannot create %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw OrvelError(QStringLiteral("Cannot inspect %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid())
        throw OrvelError(QStringLiteral("Refusing %1: not a directory owned by this user").arg(dir));
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw OrvelError(QStringLiteral("Refusing %1: others may write to it").arg(dir));
    return dir;
#else
    const QString dir = base + QStringLiteral("/orvel-updater");
    if (!QDir().mkpath(dir))
        throw OrvelError(QStringLiteral("Cannot create %1").arg(dir));
    return dir;
#endif
}

} // namespace orvel
