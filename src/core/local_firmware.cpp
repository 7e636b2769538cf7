#include "core/local_firmware.h"

#include "core/firmware_check.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvel {

namespace {
constexpr qint64 kChunk = 64 * 1024;

// Reads the file through the check, handing each chunk to sink as well. Returns the refusal.
template <typename Sink> std::optional<QString> readChecked(const QString& path, Sink&& sink) {
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a firmware file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    if (file.size() > kMaxFirmwareFileBytes)
        return QStringLiteral("the file is too large to be Orvel firmware (%1 bytes)").arg(file.size());
    DfuSuffixCheck check;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), kChunk);
        if (got < 0)
            return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        if (got == 0)
            break;
        total += got;
        // A file that grows while it is read (a download still running into it) is no more
        // firmware than a large one.
        if (total > kMaxFirmwareFileBytes)
            return QStringLiteral("the file is too large to be Orvel firmware (more than %1 bytes)")
                .arg(kMaxFirmwareFileBytes);
        const QByteArrayView chunk(buffer.constData(), got);
        check.feed(chunk);
        sink(chunk);
    }
    return check.verdict();
}
} // namespace

std::optional<QString> checkFirmwareFile(const QString& path) {
    return readChecked(path, [](QByteArrayView) {});
}

std::optional<QString> copyCheckedFirmware(const QString& path, const QString& target) {
    const QString directory = QFileInfo(target).absolutePath();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
    bool written = true;
    const std::optional<QString> refusal = readChecked(path, [&](QByteArrayView chunk) {
        written = written && out.write(chunk.data(), chunk.size()) == chunk.size();
    });
    if (refusal) {
        out.cancelWriting();
        return refusal;
    }
    if (!written || !out.commit())
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
    return std::nullopt;
}

} // namespace orvel
