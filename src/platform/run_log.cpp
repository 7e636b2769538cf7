#include "platform/run_log.h"

#include "platform/run_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    return userStateDirectory() + QStringLiteral("/last-update.log");
}

std::optional<RunLog::Unwritable> RunLog::begin(const QString& path) {
    closeFile();
    m_text.clear();
    m_bytes = 0;
    m_full = false;
    m_path.clear();
    m_recording = true;
#ifdef Q_OS_UNIX
    const QString file = path.isEmpty() ? defaultPath() : path;
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    // Only the user reads the log: the folders we make are private (an existing one is kept).
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    // Each run writes a file of its own, so that two runs never write one file; the fixed name
    // is a second link to the newest, made as soon as the run starts, so that it holds a run
    // that never ended (a crash, a power cut) as far as it got.
    // Named so that they sort by their start: time, process, then a count for runs that start
    // within the same millisecond.
    const QString stem =
        QStringLiteral("%1/%2.%3-%4-")
            .arg(dir, info.completeBaseName(),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz")))
            .arg(::getpid(), 7, 10, QLatin1Char('0'));
    QString own;
    QByteArray native;
    int fd = -1;
    // The count goes on from this process's last run in the same millisecond: a file of an
    // earlier run there may have been pruned already, and its name taken again would sort the
    // newest run first.
    static QString lastStem;
    static int nextCount = 0;
    if (stem != lastStem) {
        lastStem = stem;
        nextCount = 0;
    }
    while (fd < 0 && nextCount < 100) {
        own = stem + QStringLiteral("%1.log").arg(nextCount++, 2, 10, QLatin1Char('0'));
        native = QFile::encodeName(own);
        // O_EXCL | O_NOFOLLOW: never written through anything that stands at the name.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Unwritable{dir, QString::fromLocal8Bit(std::strerror(errno))};
    ::fchmod(fd, 0600); // whatever the umask says
    // Held while this run writes it: pruning by another run passes it by.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_fd = fd;
    m_path = own;
    // Replaced, never written through: the new link is made aside and renamed over the name.
    const QByteArray aside =
        QFile::encodeName(file + QStringLiteral(".") + QString::number(::getpid()));
    ::unlink(aside.constData());
    if (::link(native.constData(), aside.constData()) != 0 ||
        ::rename(aside.constData(), QFile::encodeName(file).constData()) != 0)
        ::unlink(aside.constData());
    pruneOlderRuns(dir, info.completeBaseName());
#else
    Q_UNUSED(path);
#endif
    return std::nullopt;
}

void RunLog::pruneOlderRuns(const QString& dir, const QString& baseName) {
    // The names sort by their start time; the newest few stay for support, and so does the log
    // of every run still going (a run at another Orvel, side by side), whatever its age.
    QStringList runs =
        QDir(dir).entryList({baseName + QStringLiteral(".*-*.log")}, QDir::Files, QDir::Name);
    for (qsizetype i = 0; i + kKeptRuns < runs.size(); ++i) {
        const QString path = dir + QLatin1Char('/') + runs[i];
#ifdef Q_OS_UNIX
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const bool going = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            if (going)
                continue;
        }
#endif
        QFile::remove(path);
    }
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

std::optional<QByteArray> RunLog::keep(const QString& line) {
    QByteArray bytes = line.toUtf8() + '\n';
    if (!fits(bytes.size()))
        return std::nullopt;
    m_text += line;
    m_text += QLatin1Char('\n');
    m_bytes += bytes.size();
    return bytes;
}

void RunLog::append(const QString& line) {
    if (!m_recording)
        return;
    const std::optional<QByteArray> bytes = keep(line);
    if (!bytes)
        return;
#ifdef Q_OS_UNIX
    if (m_fd >= 0 && !writeAll(m_fd, *bytes))
        closeFile(); // a full disk: the lines stay in memory
#endif
}

void RunLog::note(const QString& line) {
    if (m_recording) {
        append(line);
        return;
    }
    const std::optional<QByteArray> bytes = keep(line);
    if (!bytes)
        return;
#ifdef Q_OS_UNIX
    if (m_path.isEmpty())
        return;
    // Only the file this log wrote, and only through no link.
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    writeAll(fd, *bytes);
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
