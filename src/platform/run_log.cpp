#include "platform/run_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
const QString kCut = QStringLiteral("[the log ends here: it reached its limit of 1 MiB]\n");

#ifdef Q_OS_UNIX
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
#endif
} // namespace

RunLog::~RunLog() {
    closeFile();
}

QString RunLog::defaultPath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvel-updater/last-update.log");
}

void RunLog::begin(const QString& path) {
    closeFile();
    m_text.clear();
    m_bytes = 0;
    m_full = false;
    m_path.clear();
    m_recording = true;
#ifdef Q_OS_UNIX
    const QString file = path.isEmpty() ? defaultPath() : path;
    const QString dir = QFileInfo(file).absolutePath();
    // Only the user reads the log: the folders we make are private (an existing one is kept).
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    const QByteArray native = QFile::encodeName(file);
    // Replaced, never written through: whatever sits at the path (a symlink too) goes first,
    // and O_EXCL | O_NOFOLLOW refuses anything that appears there in between.
    ::unlink(native.constData());
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600); // whatever the umask says
    m_fd = fd;
    m_path = file;
#else
    Q_UNUSED(path);
#endif
}

bool RunLog::fits(qsizetype bytes) {
    if (m_full)
        return false;
    if (m_bytes + bytes + kCut.size() <= kLimit)
        return true;
    // The marker itself still fits: the limit keeps room for it.
    m_full = true;
    m_text += kCut;
    m_bytes += kCut.size();
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        writeAll(m_fd, kCut.toUtf8());
#endif
    return false;
}

void RunLog::append(const QString& line) {
    if (!m_recording)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!fits(bytes.size()))
        return;
    m_text += line;
    m_text += QLatin1Char('\n');
    m_bytes += bytes.size();
#ifdef Q_OS_UNIX
    if (m_fd >= 0 && !writeAll(m_fd, bytes))
        closeFile(); // a full disk: the lines stay in memory
#endif
}

void RunLog::note(const QString& line) {
    if (m_recording) {
        append(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!fits(bytes.size()))
        return;
    m_text += line;
    m_text += QLatin1Char('\n');
    m_bytes += bytes.size();
#ifdef Q_OS_UNIX
    if (m_path.isEmpty())
        return;
    // Only the file this log wrote, and only through no link.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    writeAll(fd, bytes);
    ::close(fd);
#endif
}

void RunLog::end() {
    m_recording = false;
    closeFile();
}

void RunLog::closeFile() {
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    m_fd = -1;
}

RunLog& runLog() {
    static RunLog log;
    return log;
}

} // namespace orvel
