// The update engine: the status holder and the update sequence with its steps.
#pragma once

#include "platform/services.h"
#include "core/update_status.h"
#include "core/port_handle.h"
#include "core/state_holder.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <memory>

namespace orvel {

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

// The flashing tool's arguments after the tool path.
QStringList dfuUtilArguments(const QString& firmwarePath);

// The exit code the run judges. A tool killed by a signal reports exit code 0 through
// QProcess while its exit status says it crashed; that is a failure, never a success.
int64_t toolExitCode(const QProcess& process);

// Passes on a process's state changes as a plain signal that a coroutine can await.
class StateRelay : public QObject {
    Q_OBJECT
signals:
    void changed();
};

class UpdateEngine : public StateHolder<const UpdateStatus> {
    Q_OBJECT
    Q_PROPERTY(orvel::UpdateStatus value READ valueForQml NOTIFY changed)
    // From the start of a run until it ends.
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    // The flashing tool runs and has printed nothing for the silence limit.
    Q_PROPERTY(bool toolSilent READ isToolSilent NOTIFY toolSilentChanged)
    // A firmware file of the owner's that every run writes instead of the download, until it is
    // set back to empty. It passes the download's check before the device is touched.
    Q_PROPERTY(QString firmwareFile READ firmwareFile WRITE setFirmwareFile NOTIFY firmwareFileChanged)

public:
    // How long the tool may print nothing before the working view offers "Stop". The tool
    // itself has no time limit: only the owner stops it.
    static constexpr std::chrono::milliseconds kSilenceLimit{30000};
    // How long an ended tool has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds kEndGrace{3000};

    // The services must outlive the holder.
    explicit UpdateEngine(const Services& services, QObject* parent = nullptr);
    UpdateEngine(Services&&, QObject* = nullptr) = delete;

    Q_INVOKABLE void resetErrors();

    // One complete update. Given a port, the device is switched into its bootloader first;
    // given none, it is already there. Only one run at a time: a second request is refused.
    QCoro::Task<> updateOrvelDevice(PortHandlePtr port);
    // Starts a run without awaiting it (port: a Port value, or null).
    Q_INVOKABLE void startUpdateOrvelDevice(const QVariant& port);

    QCoro::Task<bool> prepareDevice(PortHandlePtr port);
    QCoro::Task<QString> getLatestFirmware();
    QCoro::Task<bool> checkForOrvelBootloaderMode();
    QCoro::Task<bool> installFirmware(QString firmwarePath);
    QCoro::Task<QString> copyFilesToTempDir();
    QCoro::Task<std::unique_ptr<QProcess>> executeDfuUtil(QString toolPath, QString firmwarePath);

    bool isRunning() const { return m_running; }
    const QString& firmwareFile() const { return m_firmwareFile; }
    void setFirmwareFile(const QString& path);
    bool isToolSilent() const { return m_toolSilent; }
    // Tests shorten the wait for the silence hint.
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }

    // "Stop": ends the running tool (SIGTERM, SIGKILL after kEndGrace); the run then ends as
    // the tool's failure does.
    Q_INVOKABLE void stopTool();
    // The utility is ending: a running tool is ended as by "Stop" and reaped here, and the
    // run's downloaded firmware is removed. The run itself resumes only if the event loop
    // turns again.
    void endForExit();

signals:
    void runningChanged();
    void toolSilentChanged();
    void firmwareFileChanged();

private:
    UpdateStatus valueForQml() const { return *value(); }
    void replace(UpdateStatus status);
    void changeStage(const QString& stage);
    void setRunning(bool running);
    void setToolSilent(bool silent);
    // SIGTERM, or SIGKILL when hard, to the tool's process group (the tool and what it started).
    void signalTool(bool hard);
    QCoro::Task<> runSequence(PortHandlePtr port);
    // The owner's file, checked and copied to where the download would be saved; empty when
    // it is refused (the status then says why).
    QString takeFirmwareFile(const QString& path);

    const Services& m_services;

    bool m_running = false;
    bool m_toolSilent = false;
    std::chrono::milliseconds m_silenceLimit = kSilenceLimit;
    QPointer<QProcess> m_tool;
    qint64 m_toolPid = 0;
    QByteArray m_toolStderr;
    // The run's firmware file, from the start of its download until the run ends.
    QString m_firmwarePath;
    QString m_firmwareFile;
};

} // namespace orvel
