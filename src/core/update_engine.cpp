#include "core/update_engine.h"

#include "core/bootloader_entry.h"
#include "core/chosen_firmware.h"
#include "core/console_lines.h"
#include "core/detached.h"
#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/firmware_check.h"
#include "core/local_firmware.h"
#include "core/orvel_restart.h"
#include "core/printable.h"
#include "core/web_host.h"
#include "platform/device_events.h"
#include "platform/failures.h"
#include "platform/run_log.h"
#include "platform/services.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <algorithm>

using namespace std::chrono_literals;

namespace orvel {

namespace {
constexpr int kBootloaderPasses = 6;
// How often the look for the restart lists the ports where no device event wakes it.
constexpr std::chrono::milliseconds kRestartRescan{500};

QString assetPath(const QString& name) {
    return QStringLiteral("assets/util/") + name;
}

void writeFile(const QString& directory, const QString& path, const QByteArray& bytes) {
    // Written aside and renamed into place: a tool still running from an earlier run keeps
    // its own copy, and a failed write never leaves a truncated executable behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw SaveError(kStepFailedCode, directory,
                        QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// The status error of a run that a step's exception ended.
UpdateError errorOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PermissionError& e) {
        return UpdateError(e.code(), ErrorType::Permission);
    } catch (const SaveError& e) {
        return UpdateError(e.code(), ErrorType::CannotSave, e.directory());
    } catch (...) {
        return UpdateError{};
    }
}

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

UpdateEngine::UpdateEngine(const Services& services, QObject* parent)
    : UpdateEngine(services, packedFlashingTool(), parent) {}

UpdateEngine::UpdateEngine(const Services& services, const FlashingTool& tool, QObject* parent)
    : StateHolder(std::make_shared<const UpdateStatus>(UpdateStatus::initial()), parent),
      m_services(services), m_flashingTool(tool) {}

void UpdateEngine::replace(UpdateStatus status) {
    setValue(std::make_shared<const UpdateStatus>(std::move(status)));
}

void UpdateEngine::changeStage(Stage stage) {
    replace(value()->withStage(stage));
}

void UpdateEngine::resetErrors() {
    replace(UpdateStatus::initial());
}

void UpdateEngine::refuseFirmwareFile(const QString& reason) {
    replace({UpdateError::firmwareRefused(reason), kNoProgress, std::nullopt});
}

void UpdateEngine::failBeforeRun(const QString& reason) {
    say(lines::updateStopped(reason));
    replace(UpdateStatus(UpdateError{}, kNoProgress, std::nullopt));
}

void UpdateEngine::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
}

void UpdateEngine::setToolSilent(bool silent) {
    if (m_toolSilent == silent)
        return;
    m_toolSilent = silent;
    emit toolSilentChanged();
}

void UpdateEngine::setWriting(bool writing) {
    if (m_writing == writing)
        return;
    m_writing = writing;
    emit writingChanged();
}

void UpdateEngine::setWriteUnverified(bool unverified) {
    if (m_writeUnverified == unverified)
        return;
    m_writeUnverified = unverified;
    emit writeUnverifiedChanged();
    emit proofChanged();
}

void UpdateEngine::setStep(DeviceStep step) {
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged();
}

void UpdateEngine::setClosingAfterWrite(bool closing) {
    if (m_closingAfterWrite == closing)
        return;
    m_closingAfterWrite = closing;
    emit closingAfterWriteChanged();
}

void UpdateEngine::stopTool() {
    // Past the write, a stop ends the look for the restart.
    endRestartLook();
    if (!m_toolRun || !m_toolRun->isRunning())
        return;
    say(lines::stoppingTool());
    m_toolRun->stop();
}

void UpdateEngine::endForExit() {
    endRestartLook();
    if (m_toolRun && m_toolRun->isRunning()) {
        say(lines::endingToolForExit());
        m_toolRun->endNow();
    }
    if (m_running) {
        TempDirLookup::removeRunDirectory(m_toolDirectory);
        TempDirLookup::removeRunDirectory(m_runDirectory);
    }
}

void UpdateEngine::startUpdateOrvelDevice(const QVariant& port) {
    startDetached(updateOrvelDevice(Port::fromVariant(port)));
}

void UpdateEngine::say(const QString& line) const {
    printLine(m_label.isEmpty() ? line : m_label + QStringLiteral(": ") + line);
}

void UpdateEngine::setSideBySide(const QString& label) {
    m_label = label;
}

void UpdateEngine::pinDevice(const PortHandlePtr& port) {
    if (port) {
        m_devicePath = port->usbPath();
        return;
    }
    // A run that starts in the bootloader keeps the device pinned before ("Try again"); a new one
    // takes the lone bootloader. With several, none is pinned, and the bootloader check refuses.
    if (m_devicePath || !m_services.usb)
        return;
    const BootloaderChoice choice = chooseBootloader(std::nullopt, m_services.usb->listDevices());
    if (choice.kind == BootloaderChoice::found && !choice.path.isEmpty())
        m_devicePath = choice.path;
}

bool UpdateEngine::takeRunLock() {
    RunLockResult taken = require(m_services.runLocks, "update lock")
                              .take(m_runnerKind, m_devicePath.value_or(QString()));
    if (auto* held = std::get_if<std::unique_ptr<HeldRunLock>>(&taken)) {
        m_lock = std::move(*held);
        return true;
    }
    const RunLockHolder& holder = std::get<RunLockHolder>(taken);
    const QString who = holder.describe(), advice = holder.advice();
    say(advice.isEmpty() ? lines::anotherUpdateRunning(who)
                         : lines::updateLockRefused(who, advice));
    replace(UpdateStatus(UpdateError::busy(who, advice), kNoProgress, std::nullopt));
    return false;
}

QCoro::Task<> UpdateEngine::updateOrvelDevice(PortHandlePtr port, Start start) {
    // Two runs would drive two writers at one device.
    if (m_running) {
        say(lines::updateAlreadyRunning());
        co_return;
    }
    setStep(port ? DeviceStep::switching : DeviceStep::waitingForBootloader);
    setRunning(true);
    m_stoppedUntouched = false;
    pinDevice(port);
    std::exception_ptr failure;
    bool locked = false;
    try {
        // Refused before anything is downloaded or touched, and before the run log is
        // started: the running update's log stays the last one.
        locked = takeRunLock();
    } catch (...) {
        failure = std::current_exception();
    }
    if ((locked || failure) && m_label.isEmpty()) {
        if (const auto unwritable = runLog().begin())
            say(lines::runLogUnwritable(unwritable->folder, unwritable->reason));
        if (start == Start::fromBootloader)
            say(lines::startingFromBootloader());
    }
    if (locked) {
        setWriteUnverified(false);
        m_written.reset();
        m_writeVerified = false;
        m_before.reset();
        m_after.reset();
        m_restart = RestartOutcome::notChecked;
        m_restartMs = -1;
        m_lookEnded = false;
        emit proofChanged();
        try {
            co_await runSequence(port);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The touch's line is closed only when the run ends, whatever its outcome.
    if (m_line) {
        m_line->close();
        m_line.reset();
    }
    if (failure) {
        // A failure without a status of its own would leave the update screen waiting for
        // ever: report it and end on a status that reads as an unknown failure.
        say(lines::updateStopped(describe(failure)));
        replace(UpdateStatus(errorOf(failure), value()->progress(), std::nullopt));
    }
    TempDirLookup::removeRunDirectory(std::exchange(m_toolDirectory, {}));
    TempDirLookup::removeRunDirectory(std::exchange(m_runDirectory, {}));
    m_lock.reset();
    if ((locked || failure) && m_label.isEmpty())
        runLog().end();
    setRunning(false);
}

QString UpdateEngine::runDirectory() {
    if (m_runDirectory.isEmpty())
        m_runDirectory =
            require(m_services.tempDir, "temporary directory lookup").newRunDirectory();
    return m_runDirectory;
}

bool UpdateEngine::orvelIsGone(const PortHandle& port) {
    if (isOrvelPortNow(require(m_services.serial, "serial port"), port, m_devicePath))
        return false;
    // Already in its bootloader (a run before left it there), the Orvel has no serial port.
    return chooseBootloader(m_devicePath, require(m_services.usb, "USB").listDevices()).kind ==
           BootloaderChoice::none;
}

QCoro::Task<> UpdateEngine::runSequence(PortHandlePtr port) {
    // An Orvel unplugged since the scan (in a tray, before its turn came) ends its run at once:
    // nothing downloaded or touched, and no wait for a bootloader that cannot come.
    if (port && orvelIsGone(*port)) {
        say(lines::orvelNoLongerConnected(printableName(port->name()),
                                          m_devicePath.value_or(QString())));
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::Unplugged), kNoProgress,
                             std::nullopt));
        co_return;
    }
    changeStage(Stage::Preparing);
    // Everything that can fail comes before the touch: a download that fails or a file that is
    // refused leaves the Orvel running as it was, never waiting in its bootloader.
    std::optional<QString> firmwarePath;
    if (!m_firmwareFile.isEmpty()) {
        firmwarePath = takeFirmwareFile(m_firmwareFile);
        if (!firmwarePath)
            co_return;
    } else {
        firmwarePath = co_await getLatestFirmware(runDirectory());
    }
    if (!firmwarePath) {
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::NoInternet), kNoProgress,
                             std::nullopt));
        co_return;
    }
    say(lines::firmwareLocation(*firmwarePath));
    const QString toolPath = co_await copyFilesToTempDir();

    // A stop asked by now waits only for writes that have begun: this device has not been
    // touched, so it is left as it was rather than switched and written.
    if (m_closingAfterWrite) {
        say(lines::stoppedBeforeTheSwitch());
        m_stoppedUntouched = true;
        co_return;
    }

    // Looked at afresh right before the touch: another board may have taken the port's name
    // since the scan, or the Orvel may have moved to another USB port.
    if (port && isOrvelPortNow(require(m_services.serial, "serial port"), *port, m_devicePath)) {
        m_before = sightingBefore(require(m_services.serial, "serial port"), *port, m_devicePath);
        m_line = enterBootloader(require(m_services.serial, "serial port"), port->name());
    } else if (port)
        say(lines::notAnOrvelPort(printableName(port->name())));
    setStep(DeviceStep::waitingForBootloader);
    changeStage(Stage::Working);

    co_await require(m_services.clock, "clock").sleep(2s);
    for (int pass = 0; pass < kBootloaderPasses; ++pass) {
        if (co_await checkForOrvelBootloaderMode())
            break;
        say(lines::waitingForBootloader());
        co_await require(m_services.clock, "clock").sleep(5s);
    }
    // The final probe alone decides: the device may have gone again since the loop saw it.
    bool written = false;
    if (co_await checkForOrvelBootloaderMode())
        written = co_await installFirmware(toolPath, *firmwarePath);
    else
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::NoDriver), kNoProgress,
                             std::nullopt));
    // "Update complete!" shows at once; the look's outcome follows it.
    changeStage(Stage::Complete);
    if (written && m_lookForRestart)
        co_await lookForRestart();
}

ProofFacts UpdateEngine::proofFacts() const {
    ProofFacts facts;
    if (m_written) {
        facts.sha256 = m_written->sha256;
        facts.bytes = m_written->bytes;
        facts.fileRelease = m_written->release;
    }
    facts.verified = m_writeVerified;
    facts.unreadable = m_writeUnverified;
    facts.before = m_before;
    facts.after = m_after;
    facts.restart = m_looking ? RestartOutcome::notChecked : m_restart;
    facts.restartMs = m_restartMs;
    return facts;
}

void UpdateEngine::endRestartLook() {
    if (!m_looking)
        return;
    m_lookEnded = true;
    if (m_lookWake)
        emit m_lookWake->changed();
}

void UpdateEngine::endLook(RestartOutcome outcome) {
    m_restart = outcome;
    switch (outcome) {
    case RestartOutcome::restarted:
        say(lines::orvelRestarted(printableName(m_after->port), m_after->serial.value_or(QString()),
                                  m_restartMs));
        break;
    case RestartOutcome::stillInBootloader:
        say(lines::orvelStillInBootloader());
        break;
    case RestartOutcome::notSeen:
    case RestartOutcome::notChecked:
        say(lines::orvelNotSeenRestarting());
        break;
    }
    m_looking = false;
    emit proofChanged();
}

QCoro::Task<> UpdateEngine::lookForRestart() {
    m_looking = true;
    emit proofChanged();
    QElapsedTimer since;
    since.start();
    const QString path = m_devicePath.value_or(QString());
    // Nothing names the device: nothing to know it by when it comes back.
    if (path.isEmpty()) {
        endLook(RestartOutcome::notSeen);
        co_return;
    }
    SerialPorts& ports = require(m_services.serial, "serial port");
    Clock& clock = require(m_services.clock, "clock");
    // Shared with the rescan's timer, which may end after the look.
    struct Tick {
        StateRelay wake;
        bool sleeping = false;
        std::chrono::milliseconds waited{0};
    };
    const auto tick = std::make_shared<Tick>();
    m_lookWake = std::shared_ptr<StateRelay>(tick, &tick->wake);
    QMetaObject::Connection events;
    if (m_services.deviceEvents)
        events = QObject::connect(m_services.deviceEvents, &DeviceEventSource::deviceEvent,
                                  &tick->wake, &StateRelay::changed);
    const auto over = qScopeGuard([this, events] {
        QObject::disconnect(events);
        m_lookWake.reset();
    });
    for (;;) {
        if (std::optional<OrvelSighting> back = findRestartedOrvel(ports, path, m_before)) {
            m_after = std::move(back);
            m_restartMs = since.elapsed();
            endLook(RestartOutcome::restarted);
            co_return;
        }
        if (m_lookEnded) {
            endLook(RestartOutcome::notSeen);
            co_return;
        }
        if (tick->waited >= m_restartLimit) {
            endLook(bootloaderStillAt(require(m_services.usb, "USB"), path)
                        ? RestartOutcome::stillInBootloader
                        : RestartOutcome::notSeen);
            co_return;
        }
        // Device events wake the look at once; the rescan is the fallback where none come.
        if (!tick->sleeping) {
            tick->sleeping = true;
            const auto step =
                std::min<std::chrono::milliseconds>(kRestartRescan, m_restartLimit - tick->waited);
            startDetached([](Clock& clock, std::chrono::milliseconds step,
                             std::shared_ptr<Tick> tick) -> QCoro::Task<> {
                co_await clock.sleep(step);
                tick->sleeping = false;
                tick->waited += step;
                emit tick->wake.changed();
            }(clock, step, tick));
        }
        // An end asked while the look was not waiting is not missed.
        if (!m_lookEnded)
            co_await nextChange(tick->wake);
    }
}

void UpdateEngine::setFirmwareFile(const QString& path, std::optional<QByteArray> copy,
                                   const QString& shownName) {
    m_firmwareFileShown = shownName;
    m_firmwareCopy = path.isEmpty() ? std::nullopt : std::move(copy);
    if (m_firmwareFile == path)
        return;
    m_firmwareFile = path;
    emit firmwareFileChanged();
}

std::optional<QString> UpdateEngine::takeFirmwareFile(const QString& path) {
    say(lines::usingFirmwareFile(m_firmwareFileShown.isEmpty() ? printable(path)
                                                               : m_firmwareFileShown));
    DownloadTask place;
    place.fileName = QStringLiteral("Orvel.dfu");
    place.baseDirectory = runDirectory();
    // Where the download would have saved it: from here on the run is the same, and the
    // owner's own file is never removed.
    const QString firmwarePath = downloadFilePath(place);
    if (m_firmwareCopy) {
        // Checked when it was chosen; the bytes written are these.
        m_written = FirmwareCheck::writtenBy(*m_firmwareCopy);
        writeFirmwareCopy(*m_firmwareCopy, firmwarePath);
        return firmwarePath;
    }
    WrittenFirmware facts;
    if (const std::optional<QString> refusal = copyCheckedFirmware(path, firmwarePath, &facts)) {
        say(lines::firmwareFileRefused(*refusal));
        replace(UpdateStatus(UpdateError::firmwareRefused(*refusal), kNoProgress, std::nullopt));
        return std::nullopt;
    }
    m_written = facts;
    return firmwarePath;
}

QCoro::Task<std::optional<QString>> UpdateEngine::getLatestFirmware(QString directory) {
    DownloadTask task;
    task.url = webhost::firmwareUrl();
    task.fileName = QStringLiteral("Orvel.dfu");
    task.baseDirectory = directory;
    const auto check = std::make_shared<FirmwareCheck>();
    task.check = check;
    task.maxBytes = FirmwareCheck::kMaxFileBytes;
    const DownloadResult result =
        co_await require(m_services.downloader, "downloader").download(task);
    const QString path = downloadFilePath(result.task);
    if (result.status == DownloadStatus::complete) {
        // The check saw every byte as it streamed in.
        if (!check->verdict())
            m_written = check->written();
        say(lines::downloadSuccess());
        say(lines::savedTo(path));
        co_return path;
    }
    if (!result.rejection.isEmpty())
        say(lines::downloadRejected(result.rejection));
    else
        say(lines::downloadFailedBecause(result.reason));
    say(lines::downloadFailed());
    if (result.status == DownloadStatus::cannotSave)
        throw SaveError(kStepFailedCode, task.baseDirectory, result.reason);
    co_return std::nullopt;
}

QCoro::Task<bool> UpdateEngine::checkForOrvelBootloaderMode() {
    const QList<UsbDeviceRecord> records = require(m_services.usb, "USB").listDevices();
    const BootloaderChoice choice = chooseBootloader(m_devicePath, records);
    if (choice.kind == BootloaderChoice::several)
        say(lines::severalBootloaders(choice.paths));
    if (choice.kind != BootloaderChoice::found)
        co_return false;
    // From here on, this run and a "Try again" write at this path only.
    if (!choice.path.isEmpty())
        m_devicePath = choice.path;
    say(lines::detectedBootloaderProbe());
    co_return true;
}

QCoro::Task<bool> UpdateEngine::installFirmware(QString toolPath, QString firmwarePath) {
    // From the tool's first start until its last step ends, a suspend or a shutdown would cut
    // the write in half.
    SleepInhibitor* inhibitor = m_services.inhibitor;
    if (inhibitor)
        co_await inhibitor->take(QStringLiteral("Writing Orvel firmware"));
    setWriting(true);
    // However the steps end, a failure thrown included.
    const auto over = qScopeGuard([this, inhibitor] {
        setWriting(false);
        if (inhibitor)
            inhibitor->release();
    });
    co_return co_await writeReadBackAndLeave(toolPath, firmwarePath);
}

bool UpdateEngine::toolStepSucceeded(const ToolRun& step) {
    const int64_t exitCode = step.exitCode();
    if (exitCode == 0)
        return true;
    say(lines::updateUtilFailed());
    const ErrorType kind = m_flashingTool.wasRefusedAccess(step.standardError())
                               ? ErrorType::Permission
                               : ErrorType::Update;
    replace(UpdateStatus(UpdateError(exitCode, kind), 0.0, std::nullopt));
    return false;
}

UpdateEngine::ReadBack UpdateEngine::judgeReadBack(const ToolRun& reading, const QByteArray& flash,
                                                   const QByteArray& body) {
    // Verified only by the whole written range, equal to the image.
    if (flash == body)
        return ReadBack::matches;
    const bool failed = reading.exitCode() != 0;
    // A device that went away meanwhile is a failed update, never merely "not verified" nor a
    // wrong write; nor is a device the system refused.
    if (failed &&
        (m_flashingTool.wasRefusedAccess(reading.standardError()) ||
         chooseBootloader(m_devicePath, require(m_services.usb, "USB").listDevices()).kind !=
             BootloaderChoice::found))
        return ReadBack::toolFailed;
    if (flash.isEmpty())
        // Read-out protection stalls the first request, so nothing comes back while the device
        // still answers.
        return failed && m_flashingTool.readWasRefused(reading.standardError())
                   ? ReadBack::refused
                   : ReadBack::toolFailed;
    // Bytes that came back are compared, however the transfer ended: a device that stalls part
    // way is no read-out protection.
    const bool prefix = flash.size() < body.size() && body.startsWith(flash);
    return prefix ? ReadBack::cutShort : ReadBack::differs;
}

QCoro::Task<bool> UpdateEngine::writeReadBackAndLeave(QString toolPath, QString firmwarePath) {
    // The write leaves the device in its bootloader: should the read-back differ, "Try again"
    // writes again at once.
    const QString devicePath = m_devicePath.value_or(QString());
    setStep(DeviceStep::erasing);
    if (!toolStepSucceeded(*co_await runToolStep(
            toolPath, m_flashingTool.writeArguments(firmwarePath, devicePath))))
        co_return false;
    say(lines::updateUtilDone());
    emit proofChanged();
    if (m_written)
        say(lines::firmwareWritten(m_written->bytes, QString::fromLatin1(m_written->sha256.toHex()),
                                   QString::fromLatin1(m_written->fileSha256.toHex()),
                                   releaseText(m_written->release)));

    // What the tool wrote of the file, which the device must give back.
    QFile file(firmwarePath);
    if (!file.open(QIODevice::ReadOnly))
        throw OrvelError(
            QStringLiteral("Cannot read %1 again: %2").arg(firmwarePath, file.errorString()));
    const QByteArray body = m_flashingTool.writtenImage(file.readAll());
    const QString readBackPath = runDirectory() + QStringLiteral("/read-back.bin");
    setStep(DeviceStep::checking);
    const std::unique_ptr<ToolRun> reading = co_await runToolStep(
        toolPath, m_flashingTool.readBackArguments(body.size(), readBackPath, devicePath));
    // What the transfer returned, whether or not the tool then failed: the tool writes each
    // block to the file as it comes.
    QFile readBack(readBackPath);
    const QByteArray flash = readBack.open(QIODevice::ReadOnly) ? readBack.readAll() : QByteArray();
    switch (judgeReadBack(*reading, flash, body)) {
    case ReadBack::matches:
        say(lines::writeVerified());
        m_writeVerified = true;
        emit proofChanged();
        break;
    case ReadBack::refused:
        say(lines::writeNotVerified());
        setWriteUnverified(true);
        break;
    case ReadBack::differs:
        say(lines::writeDiffers(
            std::mismatch(flash.begin(), flash.end(), body.begin(), body.end()).first -
            flash.begin()));
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::Verification),
                             value()->progress(), std::nullopt));
        co_return false;
    case ReadBack::cutShort:
        say(lines::readBackCutShort(flash.size(), body.size()));
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::Verification),
                             value()->progress(), std::nullopt));
        co_return false;
    case ReadBack::toolFailed:
        toolStepSucceeded(*reading);
        co_return false;
    }

    setStep(DeviceStep::leaving);
    const std::unique_ptr<ToolRun> leave =
        co_await runToolStep(toolPath, m_flashingTool.leaveArguments(devicePath));
    // Read back and matched, the firmware is on the Orvel: a request to restart that fails or
    // is ended fails nothing; the look says whether it started.
    if (leave->exitCode() != 0 && m_writeVerified)
        say(lines::leaveFailedAfterVerifiedWrite());
    else if (!toolStepSucceeded(*leave))
        co_return false;
    // Every step is over: whether or not the read-back printed its progress, the bar is full.
    replace(value()->withProgress(1.0));
    co_return true;
}

QCoro::Task<QString> UpdateEngine::copyFilesToTempDir() {
    const QString name = m_flashingTool.toolName();
    const std::optional<QByteArray> tool =
        require(m_services.assets, "asset").load(assetPath(name));
    if (!tool || name.isEmpty())
        throw OrvelError(QStringLiteral("The flashing tool %1 is not packed for this system")
                             .arg(assetPath(name)));
    const QString runFolder = runDirectory();
    const QString directory =
        require(m_services.tempDir, "temporary directory lookup").toolDirectory(runFolder);
    if (directory != runFolder)
        m_toolDirectory = directory;
    QList<std::pair<QString, std::optional<QByteArray>>> companions;
    for (const QString& companion : m_flashingTool.companionFiles())
        companions.append(
            {companion, require(m_services.assets, "asset").load(assetPath(companion))});

    const QString toolPath = directory + QStringLiteral("/") + name;
    writeFile(directory, toolPath, *tool);
    for (const auto& [companion, bytes] : companions) {
        // Only the Windows tool needs its companions. Builds for other systems may not pack them.
        if (bytes)
            writeFile(directory, directory + QStringLiteral("/") + companion, *bytes);
#ifdef Q_OS_WIN
        else
            throw OrvelError(QStringLiteral("%1 is not packed with this build").arg(companion));
#endif
    }
#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    // No shell: a failure shows up when the tool cannot be started.
    QFile::setPermissions(toolPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    say(toolPath);
    co_return toolPath;
}

QCoro::Task<std::unique_ptr<ToolRun>> UpdateEngine::runToolStep(QString toolPath,
                                                                QStringList arguments) {
    auto step = std::make_unique<ToolRun>(toolPath, arguments);
    ToolRun* raw = step.get();
    raw->setSilenceLimit(m_silenceLimit);
    raw->setLock(m_lock.get());
    QObject::connect(raw, &ToolRun::outputLine, this, [this](const QString& line) {
        say(lines::toolStdout(line));
        const std::optional<double> progress = m_flashingTool.progress(line);
        if (progress && m_step == DeviceStep::erasing && !m_flashingTool.isEraseLine(line))
            setStep(DeviceStep::writing);
        replace(value()->withProgress(progress.value_or(value()->progress())));
    });
    QObject::connect(raw, &ToolRun::errorOutput, this, [this](const QByteArray& chunk) {
        // Each byte as the character with that code: no multi-byte decoding.
        say(lines::toolStderr(QString::fromLatin1(chunk)));
    });
    // The hint and "Stop" show while the tool is silent.
    QObject::connect(raw, &ToolRun::silentChanged, this,
                     [this, raw] { setToolSilent(raw->isSilent()); });
    m_toolRun = raw;
    co_await raw->run();
    co_return step;
}

} // namespace orvel
