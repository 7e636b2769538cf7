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
    // A folder, a FIFO or a device is refused before it is opened: reading one could block
    // the window for ever.
    if (std::optional<QString> refusal = notAPlainFile(path))
        return refusal;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    // One byte more than the largest firmware tells a file too large, or one that grew.
    QByteArray bytes = file.read(FirmwareCheck::kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    if (bytes.size() > FirmwareCheck::kMaxFileBytes)
        return firmwareTooLarge();
    FirmwareCheck check;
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
