// A firmware file chosen in the window, read once when it is chosen: the run writes these
// bytes, so "Try again" writes the same firmware and a later change on disk never reaches the
// device.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvel {

// Writes a copy that readCheckedFirmware accepted to target; target is replaced only by the whole
// copy. Throws SaveError when target cannot be written.
void writeFirmwareCopy(const QByteArray& copy, const QString& target);

} // namespace orvel
