// A firmware file the owner already has, written instead of the download. It must pass the
// same check as a downloaded body (FirmwareCheck) before it is used, and is read once: checked
// while it is copied, never judged in one read and copied in another.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <optional>

class QIODevice;

namespace orvel {

struct WrittenFirmware;

// The refusal of a file larger than any firmware.
QString firmwareTooLarge();

// Why the path names no plain file (a folder, a pipe, a device), found without opening it; none
// for a plain file, or for a path that does not exist (reading it then says why).
std::optional<QString> notAPlainFile(const QString& path);

// None when the plain file at path is whole Orvel firmware, otherwise why it is refused. Anything
// that is not a plain file is refused before it is opened; a file larger than any firmware
// before it is read.
std::optional<QString> checkFirmwareFile(const QString& path);

// Reads the plain file at path through the same check into bytes: the whole file when it
// passes (returns none), nothing otherwise (returns why it is refused).
std::optional<QString> readCheckedFirmware(const QString& path, QByteArray& bytes);

// Copies the plain file at path to target through the same check, streaming. target is replaced
// only by a complete copy that passed; a refused file leaves it as it was. Returns why the file
// is refused, or none (written, when given, then holds what the file writes); throws SaveError
// when target cannot be written.
std::optional<QString> copyCheckedFirmware(const QString& path, const QString& target,
                                           WrittenFirmware* written = nullptr);

// The command line's firmware: source is a path in the system's bytes (a name that is not
// UTF-8 is opened as it was given), or "-" for standard input. Read exactly once, through the
// check, into copy (open for writing), whatever it is: a plain file, a pipe, a FIFO whose writer
// has yet to come. The event loop runs while it waits for bytes, so signals are handled. Stops at
// the first byte beyond the largest firmware. Returns why the source is refused, or none (copy
// then holds it); throws SaveError when copy cannot be written.
QCoro::Task<std::optional<QString>> readFirmwareSource(QByteArray source, QIODevice& copy);

} // namespace orvel
