// A firmware file the owner already has, written instead of the download. It must pass the
// same check as a downloaded body (DFU suffix, CRC, the Orvel's identities) before it is used.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace orvel {

// A file larger than this is refused without being read: it is no Orvel firmware (its flash
// holds 1 MiB), and a file dropped by mistake (a video, a disk image) would otherwise be read
// and copied whole.
inline constexpr qint64 kMaxFirmwareFileBytes = 16 * 1024 * 1024;

// None when the file at path is whole Orvel firmware, otherwise why it is refused.
std::optional<QString> checkFirmwareFile(const QString& path);

// Copies the file at path to target through the same check, streaming. target is replaced
// only by a complete copy that passed; a refused file leaves it as it was. Returns why the file
// is refused, or none; throws SaveError when target cannot be written.
std::optional<QString> copyCheckedFirmware(const QString& path, const QString& target);

} // namespace orvel
