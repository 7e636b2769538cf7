/*
 * Saves the bytes through a QSaveFile and turns a failed open, a short write or a failed commit
 * into one SaveError.
 */
#include "core/chosen_firmware.h"

#include "platform/failures.h"

#include <QFileInfo>
#include <QSaveFile>

namespace orvel {

void writeFirmwareCopy(const QByteArray& copy, const QString& target) {
    const QString directory = QFileInfo(target).absolutePath();
    QSaveFile out(target);
    // Until commit() succeeds the bytes sit in a temporary file, so a failure leaves the old
    // target untouched.
    if (!out.open(QIODevice::WriteOnly) || out.write(copy) != copy.size() || !out.commit())
        throw SaveError(1, directory, QStringLiteral("%1: %2").arg(target, out.errorString()));
}

} // namespace orvel
