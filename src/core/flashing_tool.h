// The flashing tool (dfu-util) as the update engine runs it: which packed tool, its
// arguments, how its output is split into lines and read for progress, and how its end is
// judged. The engine owns the running process.
#pragma once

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

// Which devices dfu-util may pick: the Orvel's two USB identities ("0x16D0:0x0CC4,0x0483:0xdf11").
QString dfuUtilDeviceFilter();
// The flashing tool's arguments after the tool path. With a USB port path, dfu-util takes only
// the device plugged in there ("-p"): a second board in its bootloader is never written.
QStringList dfuUtilArguments(const QString& firmwarePath, const QString& devicePath = {});

// The exit code the run judges. A tool killed by a signal reports exit code 0 through
// QProcess while its exit status says it crashed; that is a failure, never a success.
int64_t toolExitCode(const QProcess& process);

// Passes on a process's state changes as a plain signal that a coroutine can await.
class StateRelay : public QObject {
    Q_OBJECT
signals:
    void changed();
};

} // namespace orvel
