// The flashing tool (dfu-util) as the update engine runs it: which packed tool, its
// arguments, how its output is split into lines and read for progress, and how its end is
// judged. The engine owns the running process.
#pragma once

#include "core/state_relay.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvel {

// The packed tool's file name on this system ("dfu-util-linux"), empty where none is packed.
QString toolName();

// Whether the tool's standard error says the system refused it the device.
bool toolWasRefusedAccess(const QByteArray& stderrText);

// Splits the tool's standard output into lines: each CR and each LF ends a line and is not
// part of it; empty lines are dropped, so CR LF gives one line.
class LineSplitter {
public:
    QList<QByteArray> feed(QByteArrayView bytes);
    // What is left after the last line end, as a last line (none when empty).
    QList<QByteArray> finish();

private:
    QByteArray m_pending;
};

// The percentage in one line of the tool's output, as a fraction: the first run of digits
// directly followed by "%", divided by 100 and not clamped.
std::optional<double> progressInLine(const QString& line);

// Reads the tool's progress lines as one bar for the whole write: the erase is its first part
// and the write the rest, so that the bar reaches its end only once the last block is written.
// (The tool counts each phase from 0 % to 100 %.) A read-back ("Upload") is the bar's last part.
class WriteProgress {
public:
    // The bar's fraction after this line, or none when the line shows no progress.
    std::optional<double> read(const QString& line) const;
    // Where each phase's 0 % and 100 % fall on the bar.
    static constexpr double kEraseEnd = 0.10;
    static constexpr double kWriteEnd = 0.90;
};

// Which devices dfu-util may pick: the Orvel's two USB identities ("0x16D0:0x0CC4,0x0483:0xdf11").
QString dfuUtilDeviceFilter();
// The flashing tool's three steps, each its own run: the write (the file's body at the flash's
// start, the device left in its bootloader), the read-back of `length` bytes from there into a
// new file (the tool refuses to overwrite one), and the leave into the new firmware. With a USB
// port path, dfu-util takes only the device plugged in there ("-p"): a second board in its
// bootloader is never written.
QStringList dfuUtilWriteArguments(const QString& firmwarePath, const QString& devicePath = {});
QStringList dfuUtilReadBackArguments(qint64 length, const QString& outputPath,
                                     const QString& devicePath = {});
QStringList dfuUtilLeaveArguments(const QString& devicePath = {});

// Whether a read-back that failed was refused by the device (read-out protection stalls the
// upload request), rather than cut short; the device must still be there to tell.
bool toolReadWasRefused(const QByteArray& stderrText);

// The exit code the run judges. A tool killed by a signal reports exit code 0 through
// QProcess while its exit status says it crashed; that is a failure, never a success.
int64_t toolExitCode(const QProcess& process);

} // namespace orvel
