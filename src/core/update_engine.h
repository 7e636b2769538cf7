// The update engine: the status holder and the update sequence with its steps.
#pragma once

#include "platform/serial_ports.h"
#include "platform/services.h"
#include "core/update_status.h"
#include "core/port_handle.h"
#include "core/flashing_tool.h"
#include "core/state_holder.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace orvel {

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

    // The saved firmware's path, or none when the download failed.
    QCoro::Task<std::optional<QString>> getLatestFirmware();
    QCoro::Task<bool> checkForOrvelBootloaderMode();
    QCoro::Task<bool> installFirmware(QString firmwarePath);
    QCoro::Task<QString> copyFilesToTempDir();
    QCoro::Task<std::unique_ptr<QProcess>> executeDfuUtil(QString toolPath, QString firmwarePath);

    bool isRunning() const { return m_running; }
    const QString& firmwareFile() const { return m_firmwareFile; }
    // copy: the file's bytes as they were read when it was chosen, written by every run in
    // place of the file; without one, each run reads the file itself.
    void setFirmwareFile(const QString& path, std::optional<QByteArray> copy = std::nullopt);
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
    void changeStage(Stage stage);
    void setRunning(bool running);
    void setToolSilent(bool silent);
    // SIGTERM, or SIGKILL when hard, to the tool's process group (the tool and what it started).
    void signalTool(bool hard);
    QCoro::Task<> runSequence(PortHandlePtr port);
    // The owner's file, checked and copied to where the download would be saved; empty when
    // it is refused (the status then says why).
    std::optional<QString> takeFirmwareFile(const QString& path);

    const Services& m_services;

    bool m_running = false;
    bool m_toolSilent = false;
    std::chrono::milliseconds m_silenceLimit = kSilenceLimit;
    QPointer<QProcess> m_tool;
    qint64 m_toolPid = 0;
    QByteArray m_toolStderr;
    // The serial line the bootloader entry left open, until the run ends.
    std::unique_ptr<SerialLine> m_line;
    // The run's firmware file, from the start of its download until the run ends.
    QString m_firmwarePath;
    QString m_firmwareFile;
    std::optional<QByteArray> m_firmwareCopy;
};

} // namespace orvel
