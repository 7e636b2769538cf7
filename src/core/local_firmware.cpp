#include "core/local_firmware.h"

#include "core/firmware_check.h"
#include "core/printable.h"
#include "core/state_relay.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {
constexpr qint64 kChunk = 64 * 1024;

QString directoryOf(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? QFileInfo(file->fileName()).absolutePath() : QString();
}

QString systemError(int code) {
    return qt_error_string(code);
}

QString cannotRead(const QString& shown, int code) {
    return QStringLiteral("%1 cannot be read: %2").arg(shown, systemError(code));
}

// What kind of thing that is not a plain file the status names, in the owner's words.
std::optional<QString> notPlain(const struct stat& info, const QString& shown) {
    if (S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is a folder, not a firmware file").arg(shown);
    const QString kind =
        S_ISFIFO(info.st_mode)                           ? QStringLiteral("a pipe")
        : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? QStringLiteral("a device")
        : S_ISSOCK(info.st_mode)                         ? QStringLiteral("a socket")
                                 : QStringLiteral("something other than a plain file");
    return QStringLiteral("%1 is %2, not a firmware file; only a plain file can be chosen here")
        .arg(shown, kind);
}

// An open descriptor, closed when it goes (not standard input, which is only borrowed).
class Descriptor {
public:
    explicit Descriptor(int fd, bool owned = true) : m_fd(fd), m_owned(owned) {}
    ~Descriptor() {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

// Opened without waiting: O_NONBLOCK keeps a FIFO without a writer from blocking the open,
// O_NOCTTY keeps a terminal from becoming ours.
int openForReading(const QByteArray& native) {
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads the plain file at path through the check, handing each chunk to sink as well.
// Returns the refusal; an accepted file's facts go to written, when given.
template <typename Sink>
std::optional<QString> readChecked(const QString& path, Sink&& sink,
                                   WrittenFirmware* written = nullptr) {
    if (const std::optional<QString> refusal = notAPlainFile(path))
        return refusal;
    const QString shown = printable(path);
    const Descriptor file(openForReading(QFile::encodeName(path)));
    if (file.get() < 0)
        return cannotRead(shown, errno);
    // Judged again on what was opened: the path may have been replaced since.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return cannotRead(shown, errno);
    if (const std::optional<QString> refusal = notPlain(info, shown))
        return refusal;
    if (info.st_size > FirmwareCheck::kMaxFileBytes)
        return firmwareTooLarge();
    FirmwareCheck check;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), size_t(kChunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return cannotRead(shown, errno);
        if (got == 0)
            break;
        // A file that grows while it is read (a download still running into it) is no more
        // firmware than a large one.
        if (check.fileSize() + got > FirmwareCheck::kMaxFileBytes)
            return firmwareTooLarge();
        const QByteArrayView chunk(buffer.constData(), got);
        check.feed(chunk);
        sink(chunk);
    }
    std::optional<QString> verdict = check.verdict();
    if (!verdict && written)
        *written = check.written();
    return verdict;
}
} // namespace

QString firmwareTooLarge() {
    return QStringLiteral("the file is too large to be Orvel firmware (more than %1 bytes)")
        .arg(FirmwareCheck::kMaxFileBytes);
}

std::optional<QString> notAPlainFile(const QString& path) {
    struct stat info {};
    // stat, not lstat: a link to a plain file is a plain file. stat never opens what it
    // looks at, so a FIFO or a device is judged without waiting on it.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return notPlain(info, printable(path));
}

std::optional<QString> checkFirmwareFile(const QString& path) {
    return readChecked(path, [](QByteArrayView) {});
}

std::optional<QString> readCheckedFirmware(const QString& path, QByteArray& bytes) {
    bytes.clear();
    QByteArray read;
    if (std::optional<QString> refusal =
            readChecked(path, [&](QByteArrayView chunk) { read.append(chunk); }))
        return refusal;
    bytes = std::move(read);
    return std::nullopt;
}

std::optional<QString> copyCheckedFirmware(const QString& path, const QString& target,
                                           WrittenFirmware* written) {
    const QString directory = QFileInfo(target).absolutePath();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
    bool copied = true;
    const std::optional<QString> refusal = readChecked(
        path,
        [&](QByteArrayView chunk) {
            copied = copied && out.write(chunk.data(), chunk.size()) == chunk.size();
        },
        written);
    if (refusal) {
        out.cancelWriting();
        return refusal;
    }
    if (!copied || !out.commit())
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> readFirmwareSource(QByteArray source, QIODevice& copy) {
    const bool standardInput = source == "-";
    const QString shown = standardInput ? QStringLiteral("standard input") : printableName(source);
    const Descriptor file(standardInput ? STDIN_FILENO : openForReading(source), !standardInput);
    if (file.get() < 0)
        co_return cannotRead(shown, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        co_return cannotRead(shown, errno);
    if (S_ISDIR(info.st_mode))
        co_return QStringLiteral("%1 is a folder, not a firmware file").arg(shown);
    const bool plain = S_ISREG(info.st_mode);
    if (plain && info.st_size > FirmwareCheck::kMaxFileBytes)
        co_return firmwareTooLarge();

    // A pipe is read only once it has bytes (or its writer has gone): the event loop turns in
    // between, so Ctrl+C ends a wait for a writer that never comes.
    // (Awaited through a relay: the notifier's own signal carries a private tag argument.)
    StateRelay ready;
    std::optional<QSocketNotifier> readable;
    if (!plain) {
        readable.emplace(file.get(), QSocketNotifier::Read);
        QObject::connect(&*readable, &QSocketNotifier::activated, &ready, &StateRelay::changed);
    }
    FirmwareCheck check;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (readable)
            co_await nextChange(ready);
        const ssize_t got = ::read(file.get(), buffer.data(), size_t(kChunk));
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got < 0)
            co_return cannotRead(shown, errno);
        if (got == 0)
            break;
        if (check.fileSize() + got > FirmwareCheck::kMaxFileBytes)
            co_return firmwareTooLarge();
        const QByteArrayView chunk(buffer.constData(), got);
        check.feed(chunk);
        if (copy.write(chunk.data(), chunk.size()) != chunk.size())
            throw SaveError(1, directoryOf(copy), copy.errorString());
    }
    co_return check.verdict();
}

} // namespace orvel
