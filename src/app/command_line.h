// The command line of the utility: what it was asked (--list, --update, --version, --help),
// the exit codes it ends with, and the texts it prints. Decisions only, no input or output,
// so that tests reach every one of them.
#pragma once

#include "core/device_step.h"
#include "core/device_watch.h"
#include "core/firmware_check.h"
#include "core/orvel_restart.h"
#include "core/port_handle.h"
#include "core/update_status.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvel::cli {

// The exit codes, as --help and the manual page list them.
enum Exit : int {
    updated = 0,
    toolFailed = 1,
    usageOrRefused = 2,
    noOrvel = 3,
    firmwareUnavailable = 4, // the download failed, or the firmware was refused
    noBootloader = 5,
    otherFailure = 6,       // also the executable's, when a module cannot be loaded (launch.h)
    busy = 7,               // another update is running
    verificationFailed = 8, // the firmware read back differs from what was written
    // Several devices: at least one failed or was not started, or a board seen in a bootloader
    // was not included.
    someDevicesFailed = 9,
    // --require-restart: written and verified, but the Orvel did not start again.
    notRestarted = 10,
    // 128 + the signal's number, as a shell reports it: 130 for Ctrl+C (SIGINT).
    interruptedBase = 128,
};

enum class Mode { window, list, update, version, help, usageError };

struct Request {
    Mode mode = Mode::window;
    QString port;      // --port, for --update: the first one given
    QStringList ports; // every --port, in order: more than one updates each of them side by side
    QByteArray
        firmware; // --firmware, for --update: as given, in the system's bytes ("-": standard input)
    bool yes = false;
    bool verbose = false;
    bool json = false;               // --list --json, --update --json
    bool watch = false;              // --list --watch
    bool all = false;                // --update --all
    bool includeBootloaders = false; // --update --all --include-bootloaders
    int jobs = 0;                    // --jobs N: at most N writing at once; 0: all
    bool requireRestart = false;     // --require-restart: exit 10 unless the Orvel is seen back
    bool noWait = false;             // --no-wait: no look for the restart
    QString error;                   // what is wrong with a usageError
};

// The arguments after the program's name, as the system gave them. No arguments, or only Qt's
// own window options (-platform xcb, -reverse …), open the window; anything else is the
// command line's.
Request parseArguments(const QList<QByteArray>& arguments);
// The same for arguments that are text (each in the system's encoding).
Request parseArguments(const QStringList& arguments);

QString helpText();
QString versionText();
// A usage error as printed on standard error, ending with the way to the help.
QString usageErrorText(const QString& error);

// The exit code for the final status of a run.
int exitCodeFor(const UpdateStatus& status);

// What --update writes: one Orvel port, or the Orvel in its bootloader.
struct Target {
    enum Kind { port, bootloader, none, ambiguous, portNotFound } kind = none;
    PortHandlePtr handle; // for port
};

// The scan's ports and whether the bootloader is on USB, against the --port wanted (empty:
// none given). Without --port: the only port, or the bootloader when there is no port.
Target chooseTarget(const QList<PortHandlePtr>& ports, bool bootloader, const QString& wanted);

// The version of --json's output; it grows only when a field changes meaning or goes.
inline constexpr int kJsonSchema = 1;
// --list --json: one JSON array, an object per device, each with the schema number.
QByteArray devicesJson(const QList<FoundDevice>& devices);
// Why a run failed, in words ("the bootloader did not appear").
QString reasonInWords(const UpdateStatus& status);
// A device as the summary and the rows name it: "PORT (SERIAL)", or the port alone.
QString deviceName(const QString& device, const QString& serial);
// The summary of one device's run after a run of several: "NAME: updated",
// "NAME: failed: REASON (exit CODE)" or "NAME: not started (interrupted)".
QString summaryLine(const QString& name, DeviceStep end, int code, const QString& reason);
// After the summary lines: "3 devices: 2 updated, 1 failed", and "N not started" when some were.
QString totalsLine(int devices, int updated, int failed, int notStarted);
// The boards seen in a bootloader that the run did not include (each one's USB path), or
// nothing when there are none.
QStringList bootloadersLeftText(const QStringList& paths);

// The marks and dots of the tray's text, in plain ASCII where the terminal's character set is
// not UTF-8: "ok" for the tick, "FAILED" for the cross, "-" for the middle dot, "..." for the
// ellipsis.
QString forCharacterSet(const QString& text, bool utf8);
// One device's row as the tray shows it.
struct TrayRow {
    QString name;   // the port, or bootloader@PATH
    QString serial; // empty when unknown
    DeviceStep step = DeviceStep::queued;
    int percent = -1; // the run's whole percentage while it writes; -1: none
    QString reason;   // for a failed one
};
// The tray on a terminal: the header "7 of 20 · 1 failed · 00:42" (ended of all, the failed,
// the time since the start), then a row per device in fixed-width columns. When that is more
// than `height` lines, only the active and failed rows, and as many as fit.
QStringList trayLines(const QList<TrayRow>& rows, int elapsedSeconds, int height);
// One device's step on a pipe: "PORT: Writing… 40%".
QString pipeLine(const QString& device, DeviceStep step, int percent, const QString& reason);
// The --json event of a step change: {"event":"step","step":"writing","percent":40}.
QByteArray stepEvent(const QString& device, DeviceStep step, int percent, const QString& reason);

// A status's progress as a whole percentage, 0 to 100.
int wholePercent(const UpdateStatus& status);
// One --update --json event as a JSON line: {"schema":1,"device":…,"event":…} and the fields.
QByteArray updateEventJson(const QString& device, const QString& event, const QJsonObject& fields);
// The events one status gives, against the one before (none: the first): "stage" when the stage
// changed, "progress" when the whole percentage did.
QList<QByteArray> statusEvents(const QString& device, const UpdateStatus* before,
                               const UpdateStatus& now);
// The last event of a device's run: its exit code and the kind of error (null on success;
// "interrupted" for a run that a stop cut or never started).
// What a run proved, for the result event: what it wrote, whether that read back, and the Orvel
// before and after.
struct RunProof {
    std::optional<WrittenFirmware> firmware;
    enum class Verified { no, yes, unreadable } verified = Verified::no;
    std::optional<OrvelSighting> before;
    std::optional<OrvelSighting> after;
    RestartOutcome restart = RestartOutcome::notChecked;
    qint64 restartMs = -1;
};
QByteArray resultEvent(const QString& device, int code, const UpdateStatus& status,
                       const RunProof& proof = {});
QByteArray interruptedResultEvent(const QString& device, int code);

// --list --watch: "+ PORT SERIAL" when a device arrives ("+ PORT" without a serial number),
// "- PORT" when it goes; a bootloader is named "bootloader@USBPATH". Both are made printable as
// --list makes them.
QString watchLine(const FoundDevice& device, bool arrived);

// One line of --list for a port: its path and serial number, separated by a tab.
QString portLine(const PortHandle& port);
QString bootloaderLine();
// --list's line for a bootloader beside others (Orvel ports, more bootloaders): its USB path
// and what it may be.
QString bootloaderLine(const FoundDevice& bootloader);
QString noOrvelFound();
// The lines that ask for --port when more than one Orvel is connected.
QString ambiguousText(const QList<PortHandlePtr>& ports);
QString portNotFoundText(const QString& wanted, const QList<PortHandlePtr>& ports, bool bootloader);
// The refusal when several boards are in their bootloader and no serial port names the Orvel:
// each one's USB port path.
QString severalBootloadersText(const QStringList& paths);
// "Update the Orvel on PATH? [y/N] ", or the same for the bootloader.
QString confirmationQuestion(const Target& target);
// "Update 3 Orvels (/dev/ttyACM0, /dev/ttyACM1, bootloader@1-4)? [y/N] "
QString severalConfirmationQuestion(const QStringList& devices);
// Whether an answer to the question means yes.
bool isYes(const QString& answer);
QString notATerminalText();

// Started with no arguments where there is no display to open the window on.
QString noDisplayText();
// Whether the window could open: a display named in the environment (X11 or Wayland), or a
// Qt platform chosen on purpose (QT_QPA_PLATFORM or -platform); launch::hasDisplay, which the
// executable asks too. Only Linux and the other X11 systems need one.
bool hasDisplay(const QStringList& arguments, const QByteArray& display,
                const QByteArray& waylandDisplay, const QByteArray& qpaPlatform);

// The hint while the flashing tool has printed nothing for a while, as the window shows it.
QString toolSilentText();

// The progress of a run as one line: the stage's words, then on a terminal a percentage and a
// bar (redrawn in place), on a pipe the percentage alone. Empty for a status that shows none
// (a failure).
QString progressLine(const UpdateStatus& status, bool terminal);

// What the utility says when a run ends in a failure, for standard error. The error pages'
// steps, in the words of a prompt: "run the command again", not a window's button.
QString failureText(const UpdateStatus& status);
// The end of a run that --require-restart failed: exit 10's meaning.
QString notRestartedText();

} // namespace orvel::cli
