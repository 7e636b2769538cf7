// The update engine: the status holder and the update sequence with its steps. Which flashing
// tool it runs, and how that tool is spoken to, is the FlashingTool's.
#pragma once

#include "core/device_step.h"
#include "core/firmware_check.h"
#include "core/flashing_tool.h"
#include "core/orvel_restart.h"
#include "core/port_handle.h"
#include "core/state_holder.h"
#include "core/state_relay.h" // how callers await the end of runs side by side
#include "core/tool_run.h"
#include "core/update_status.h"
#include "platform/run_lock.h"
#include "platform/serial_ports.h"
#include "platform/services.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace orvel {

namespace test {
struct EngineStatus;
}

class UpdateEngine : public StateHolder<const UpdateStatus> {
    Q_OBJECT
    Q_PROPERTY(orvel::UpdateStatus value READ valueForQml NOTIFY changed)
    // From the start of a run until it ends.
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    // The flashing tool runs and has printed nothing for the silence limit.
    Q_PROPERTY(bool toolSilent READ isToolSilent NOTIFY toolSilentChanged)
    // A firmware file of the owner's that every run writes instead of the download, until it is
    // set back to empty. It passes the download's check before the device is touched.
    Q_PROPERTY(
        QString firmwareFile READ firmwareFile WRITE setFirmwareFile NOTIFY firmwareFileChanged)
    // From the moment the flashing tool first starts until its last step ends: the Orvel may
    // not start again if this is cut short.
    Q_PROPERTY(bool writing READ isWriting NOTIFY writingChanged)
    // The last run wrote the firmware but the device did not let it be read back.
    Q_PROPERTY(bool writeUnverified READ isWriteUnverified NOTIFY writeUnverifiedChanged)
    // A request to close came during the write: the utility closes once the write is over.
    Q_PROPERTY(bool closingAfterWrite READ isClosingAfterWrite NOTIFY closingAfterWriteChanged)
    // The last run's write was read back equal to the image.
    Q_PROPERTY(bool writeVerified READ isWriteVerified NOTIFY proofChanged)
    // The completion view's details, as the facts of the last run arrive (proofLines).
    Q_PROPERTY(QStringList proofLines READ proofLinesShown NOTIFY proofChanged)

public:
    // How long the tool may print nothing before the working view offers "Stop". The tool
    // itself has no time limit: only the owner stops it.
    static constexpr std::chrono::milliseconds kSilenceLimit = ToolRun::kSilenceLimit;

    // The services (and the tool) must outlive the holder. Without a tool, the packed one.
    explicit UpdateEngine(const Services& services, QObject* parent = nullptr);
    UpdateEngine(const Services& services, const FlashingTool& tool, QObject* parent = nullptr);
    UpdateEngine(Services&&, QObject* = nullptr) = delete;
    UpdateEngine(const Services&, FlashingTool&&, QObject* = nullptr) = delete;

    Q_INVOKABLE void resetErrors();
    // The owner's firmware file was refused before any run, for this reason: the status says
    // so, for the error page.
    void refuseFirmwareFile(const QString& reason);
    // A step before any run failed (the rescan of "Try again"): said, and the status reads as
    // an unknown failure, as a run's unforeseen failure does, so no view waits for ever.
    void failBeforeRun(const QString& reason);

    // How a run begins: whether it announces a start from the bootloader prompt.
    enum class Start { plain, fromBootloader };

    // One complete update. Given a port, the device is switched into its bootloader once the
    // firmware and the tool are ready; given none, it is already there. One run at a time:
    // a second request in this process is ignored, and one while another process runs an
    // update ends at once on the "busy" failure, with the run log left as it was.
    QCoro::Task<> updateOrvelDevice(PortHandlePtr port, Start start = Start::plain);
    // Starts a run without awaiting it (port: a Port value, or null).
    Q_INVOKABLE void startUpdateOrvelDevice(const QVariant& port);

    // Downloads the firmware into directory: its path, or none when the download failed.
    QCoro::Task<std::optional<QString>> getLatestFirmware(QString directory);

    // Who runs updates through this engine, as another process is told when it is refused:
    // "window" (the default) or "command line".
    void setRunnerKind(QString kind) { m_runnerKind = std::move(kind); }
    bool isWriting() const { return m_writing; }
    bool isClosingAfterWrite() const { return m_closingAfterWrite; }
    // The last run ended before the switch to the bootloader because a stop was asked by then
    // (a tray's other devices were writing): nothing of this device was touched.
    bool wasStoppedUntouched() const { return m_stoppedUntouched; }
    bool isWriteUnverified() const { return m_writeUnverified; }
    // What this run writes, from the check that accepted its firmware; none before that.
    const std::optional<WrittenFirmware>& writtenFirmware() const { return m_written; }
    // Whether the write was read back equal to the image (a device that does not allow reading
    // back: isWriteUnverified).
    bool isWriteVerified() const { return m_writeVerified; }
    // The Orvel as the run found it before the touch; none for a start in the bootloader.
    const std::optional<OrvelSighting>& orvelBefore() const { return m_before; }
    // The Orvel back as a serial port after the request to restart; none until it is.
    const std::optional<OrvelSighting>& orvelAfter() const { return m_after; }
    // How the look for the restart ended; notChecked until it has.
    RestartOutcome restartOutcome() const { return m_restart; }
    // From the request to restart until the Orvel was seen back; -1 when it was not.
    qint64 restartMs() const { return m_restartMs; }
    // The run looks for the Orvel to come back: the write is over, the lock still held.
    bool isLookingForRestart() const { return m_looking; }
    // How long the look may last, as the clock counts it.
    static constexpr std::chrono::milliseconds kRestartLimit{15000};
    void setRestartLimit(std::chrono::milliseconds limit) { m_restartLimit = limit; }
    // Without it, the run ends after the request to restart without looking (not checked).
    void setLookForRestart(bool look) { m_lookForRestart = look; }
    // The facts of the last run for the completion view, the hash shortened or whole.
    ProofFacts proofFacts() const;
    QStringList proofLinesShown() const { return proofLines(proofFacts()); }
    // Ends the look now ("Home", a close, a stop request); the outcome is what was seen so far.
    Q_INVOKABLE void endRestartLook();
    void setClosingAfterWrite(bool closing);

    // The USB port path the runs write at: a run with a port takes the port's, a run without
    // keeps the one before it (Try again) or, when there is none, takes the lone bootloader's.
    // Unset, nothing names the device.
    const std::optional<QString>& devicePath() const { return m_devicePath; }
    // One of several runs side by side (the command line's --all): each line this run prints
    // starts with "label: ", and the run log is the caller's to begin and end.
    void setSideBySide(const QString& label);
    void setDevicePath(std::optional<QString> path) { m_devicePath = std::move(path); }

    bool isRunning() const { return m_running; }
    const QString& firmwareFile() const { return m_firmwareFile; }
    // copy: the file's bytes as they were read when it was chosen, written by every run in
    // place of the file; without one, each run reads the file itself. shownName: how the
    // console names the file (a private copy of the owner's); empty: its path.
    void setFirmwareFile(const QString& path, std::optional<QByteArray> copy = std::nullopt,
                         const QString& shownName = {});
    bool isToolSilent() const { return m_toolSilent; }
    // Where the run stands (device_step.h): switching … leaving while it runs; it stays at the
    // last one reached when the run ends. Leaving means the read-back was accepted.
    DeviceStep step() const { return m_step; }
    // Tests shorten the wait for the silence hint.
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }
    std::chrono::milliseconds silenceLimit() const { return m_silenceLimit; }

    // "Stop": ends the running tool (ToolRun::stop: SIGTERM, SIGKILL after its grace); the run
    // then ends as the tool's failure does.
    Q_INVOKABLE void stopTool();
    // The utility is ending: a running tool is ended as by "Stop" and reaped here, and the
    // run's folder (its firmware, its tool) is removed. The run itself resumes only if the
    // event loop turns again.
    void endForExit();

signals:
    void runningChanged();
    void toolSilentChanged();
    void firmwareFileChanged();
    void writingChanged();
    void closingAfterWriteChanged();
    void writeUnverifiedChanged();
    void stepChanged();
    // A fact of the proof changed: what was written, the verification, the look and its end.
    void proofChanged();

private:
    // Only the engine's own steps replace its status; tests that show a view at a given status
    // set it through their friend.
    using StateHolder::setValue;
    friend struct test::EngineStatus;

    UpdateStatus valueForQml() const { return *value(); }
    void replace(UpdateStatus status);
    void changeStage(Stage stage);
    void setRunning(bool running);
    void setToolSilent(bool silent);
    void setWriting(bool writing);
    void setWriteUnverified(bool unverified);
    void setStep(DeviceStep step);
    // The steps of a run, in their order.
    QCoro::Task<bool> checkForOrvelBootloaderMode();
    QCoro::Task<bool> installFirmware(QString toolPath, QString firmwarePath);
    // Writes the packed tool into the run's folder; its path.
    QCoro::Task<QString> copyFilesToTempDir();
    // The tool's three steps; false (with the status set) when one failed or the read-back
    // differs.
    QCoro::Task<bool> writeReadBackAndLeave(QString toolPath, QString firmwarePath);
    // How a read-back ended: the whole image came back (matches); nothing came back from a
    // device that refuses to show its flash (refused: not verifiable); other bytes came back
    // (differs), or fewer, all equal to the image (cutShort); or the tool failed otherwise
    // (toolFailed: the device gone, refused to us, or nothing read).
    enum class ReadBack { matches, refused, differs, cutShort, toolFailed };
    ReadBack judgeReadBack(const ToolRun& reading, const QByteArray& flash, const QByteArray& body);
    // One step of the tool with these arguments, to its end: each line of its output printed
    // and read for progress.
    QCoro::Task<std::unique_ptr<ToolRun>> runToolStep(QString toolPath, QStringList arguments);
    // Whether a step of the tool ended well; otherwise the status says how it failed.
    bool toolStepSucceeded(const ToolRun& step);
    // After the request to restart: waits, by device events and a rescan as the fallback, for
    // the Orvel to come back, within the restart limit or until endRestartLook.
    QCoro::Task<> lookForRestart();
    void endLook(RestartOutcome outcome);
    // Takes the lock that keeps other processes' runs out; false (with the status set) when
    // another holds it.
    bool takeRunLock();
    // Whether the port's Orvel is no longer there: its serial port is gone and no bootloader is
    // at its USB port path.
    bool orvelIsGone(const PortHandle& port);
    // Which device this run writes: see devicePath().
    void pinDevice(const PortHandlePtr& port);
    // Prints a line of this run (see setSideBySide).
    void say(const QString& line) const;
    // The run's folder, made on first use.
    QString runDirectory();
    QCoro::Task<> runSequence(PortHandlePtr port);
    // The owner's file, checked and copied to where the download would be saved; empty when
    // it is refused (the status then says why).
    std::optional<QString> takeFirmwareFile(const QString& path);

    const Services& m_services;
    const FlashingTool& m_flashingTool;

    bool m_running = false;
    bool m_toolSilent = false;
    std::chrono::milliseconds m_silenceLimit = kSilenceLimit;
    // The tool's step that runs now, if any.
    QPointer<ToolRun> m_toolRun;
    // The serial line the bootloader entry left open, until the run ends.
    std::unique_ptr<SerialLine> m_line;
    // Held for the whole run; a tool that outlives us holds it too.
    std::unique_ptr<HeldRunLock> m_lock;
    // The run's folders (firmware and tool), from its start until it ends.
    QString m_runDirectory;
    QString m_toolDirectory;
    QString m_firmwareFile;
    std::optional<QString> m_devicePath;
    QString m_label;             // see setSideBySide
    QString m_firmwareFileShown; // how the console names m_firmwareFile; empty: its path
    QString m_runnerKind = QStringLiteral("window");
    bool m_writing = false;
    bool m_closingAfterWrite = false;
    bool m_stoppedUntouched = false;
    bool m_writeUnverified = false;
    DeviceStep m_step = DeviceStep::queued;
    std::optional<QByteArray> m_firmwareCopy;
    std::optional<WrittenFirmware> m_written;
    bool m_writeVerified = false;
    std::optional<OrvelSighting> m_before;
    std::optional<OrvelSighting> m_after;
    RestartOutcome m_restart = RestartOutcome::notChecked;
    qint64 m_restartMs = -1;
    bool m_looking = false;
    bool m_lookForRestart = true;
    bool m_lookEnded = false;
    std::chrono::milliseconds m_restartLimit = kRestartLimit;
    // Wakes the look: a device event, a rescan's timer, or its end.
    std::shared_ptr<StateRelay> m_lookWake;
};

} // namespace orvel
