#include "core/chosen_firmware.h"

#include "core/firmware_check.h"
#include "core/local_firmware.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvel {

std::optional<QString> readFirmwareCopy(const QString& path, QByteArray& copy) {
    copy.clear();
    if (QFileInfo(path).isDir())
        return QStringLiteral("%1 is a folder, not a firmware file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    if (file.size() > kMaxFirmwareFileBytes)
        return QStringLiteral("the file is too large to be Orvel firmware (%1 bytes)")
            .arg(file.size());
    // One byte more than the limit tells a file that grew while it was read.
    QByteArray bytes = file.read(kMaxFirmwareFileBytes + 1);
    if (bytes.size() > kMaxFirmwareFileBytes)
        return QStringLiteral("the file is too large to be Orvel firmware (more than %1 bytes)")
            .arg(kMaxFirmwareFileBytes);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    DfuSuffixCheck check;
    check.feed(bytes);
    if (std::optional<QString> refusal = check.verdict())
        return refusal;
    copy = std::move(bytes);
    return std::nullopt;
}

void writeFirmwareCopy(const QByteArray& copy, const QString& target) {
    const QString directory = QFileInfo(target).absolutePath();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(copy) != copy.size() || !out.commit())
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
}

} // namespace orvel
