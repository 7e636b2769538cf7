#include "core/update_engine.h"

#include "core/bootloader_entry.h"
#include "core/chosen_firmware.h"
#include "core/console_lines.h"
#include "core/detached.h"
#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/firmware_check.h"
#include "core/local_firmware.h"
#include "core/printable.h"
#include "core/web_host.h"
#include "platform/failures.h"
#include "platform/run_log.h"
#include "platform/services.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <array>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif
#include <fcntl.h>

using namespace std::chrono_literals;

namespace orvel {

namespace {
constexpr int kBootloaderPasses = 6;
// The most of the tool's output taken in one turn of the event loop. A tool can print far
// faster than the views take statuses; in slices, the window still draws between them.
constexpr qint64 kOutputSlice = 4096;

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
    : StateHolder(std::make_shared<const UpdateStatus>(UpdateStatus::initial()), parent),
      m_services(services) {}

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
}

void UpdateEngine::setClosingAfterWrite(bool closing) {
    if (m_closingAfterWrite == closing)
        return;
    m_closingAfterWrite = closing;
    emit closingAfterWriteChanged();
}

void UpdateEngine::signalTool(bool hard) {
    if (m_toolPid <= 0)
        return;
#ifdef Q_OS_UNIX
    ::kill(-pid_t(m_toolPid), hard ? SIGKILL : SIGTERM);
#else
    if (m_tool)
        hard ? m_tool->kill() : m_tool->terminate();
#endif
}

void UpdateEngine::stopTool() {
    if (!m_tool || m_tool->state() == QProcess::NotRunning)
        return;
    say(lines::stoppingTool());
    signalTool(false);
    // The timer goes with the process: a tool that is gone gets no SIGKILL.
    QTimer::singleShot(kEndGrace, m_tool.data(), [this] {
        if (m_tool && m_tool->state() != QProcess::NotRunning)
            signalTool(true);
    });
}

void UpdateEngine::endForExit() {
    if (m_tool && m_tool->state() != QProcess::NotRunning) {
        QProcess* tool = m_tool.data();
        say(lines::endingToolForExit());
        signalTool(false);
        if (!tool->waitForFinished(int(kEndGrace.count()))) {
            signalTool(true);
            tool->waitForFinished(int(kEndGrace.count()));
        }
        // Whatever the tool started and left behind in its group.
        signalTool(true);
        m_toolPid = 0;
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
    const QString holder = std::get<RunLockHolder>(taken).describe();
    say(lines::anotherUpdateRunning(holder));
    replace(UpdateStatus(UpdateError::busy(holder), kNoProgress, std::nullopt));
    return false;
}

QCoro::Task<> UpdateEngine::updateOrvelDevice(PortHandlePtr port, Start start) {
    // Two runs would drive two writers at one device.
    if (m_running) {
        say(lines::updateAlreadyRunning());
        co_return;
    }
    setRunning(true);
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
        runLog().begin();
        if (start == Start::fromBootloader)
            say(lines::startingFromBootloader());
    }
    if (locked) {
        setWriteUnverified(false);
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

QCoro::Task<> UpdateEngine::runSequence(PortHandlePtr port) {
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

    // Looked at afresh right before the touch: another board may have taken the port's name
    // since the scan.
    if (port && isOrvelPortNow(require(m_services.serial, "serial port"), port->name()))
        m_line = enterBootloader(require(m_services.serial, "serial port"), port->name());
    else if (port)
        say(lines::notAnOrvelPort(printableName(port->name())));
    changeStage(Stage::Working);

    co_await require(m_services.clock, "clock").sleep(2s);
    for (int pass = 0; pass < kBootloaderPasses; ++pass) {
        if (co_await checkForOrvelBootloaderMode())
            break;
        say(lines::waitingForBootloader());
        co_await require(m_services.clock, "clock").sleep(5s);
    }
    // The final probe alone decides: the device may have gone again since the loop saw it.
    if (co_await checkForOrvelBootloaderMode())
        co_await installFirmware(toolPath, *firmwarePath);
    else
        replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::NoDriver), kNoProgress,
                             std::nullopt));
    changeStage(Stage::Complete);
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
        writeFirmwareCopy(*m_firmwareCopy, firmwarePath);
        return firmwarePath;
    }
    if (const std::optional<QString> refusal = copyCheckedFirmware(path, firmwarePath)) {
        say(lines::firmwareFileRefused(*refusal));
        replace(UpdateStatus(UpdateError::firmwareRefused(*refusal), kNoProgress, std::nullopt));
        return std::nullopt;
    }
    return firmwarePath;
}

QCoro::Task<std::optional<QString>> UpdateEngine::getLatestFirmware(QString directory) {
    DownloadTask task;
    task.url = webhost::firmwareUrl();
    task.fileName = QStringLiteral("Orvel.dfu");
    task.baseDirectory = directory;
    task.check = std::make_shared<FirmwareCheck>();
    task.maxBytes = FirmwareCheck::kMaxFileBytes;
    const DownloadResult result =
        co_await require(m_services.downloader, "downloader").download(task);
    const QString path = downloadFilePath(result.task);
    if (result.status == DownloadStatus::complete) {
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

bool UpdateEngine::toolStepSucceeded(const QProcess& process) {
    const int64_t exitCode = toolExitCode(process);
    if (exitCode == 0)
        return true;
    say(lines::updateUtilFailed());
    const ErrorType kind =
        toolWasRefusedAccess(m_toolStderr) ? ErrorType::Permission : ErrorType::Update;
    replace(UpdateStatus(UpdateError(exitCode, kind), 0.0, std::nullopt));
    return false;
}

QCoro::Task<bool> UpdateEngine::writeReadBackAndLeave(QString toolPath, QString firmwarePath) {
    // The write leaves the device in its bootloader: should the read-back differ, "Try again"
    // writes again at once.
    if (!toolStepSucceeded(*co_await executeDfuUtil(
            toolPath, dfuUtilWriteArguments(firmwarePath, m_devicePath.value_or(QString())))))
        co_return false;
    say(lines::updateUtilDone());

    // The tool writes the file's body, without its DFU suffix.
    QFile file(firmwarePath);
    if (!file.open(QIODevice::ReadOnly))
        throw OrvelError(
            QStringLiteral("Cannot read %1 again: %2").arg(firmwarePath, file.errorString()));
    const QByteArray whole = file.readAll();
    const QByteArray body =
        whole.left(std::max<qsizetype>(0, whole.size() - FirmwareCheck::kSuffixLength));
    const QString readBackPath = runDirectory() + QStringLiteral("/read-back.bin");
    const std::unique_ptr<QProcess> reading = co_await executeDfuUtil(
        toolPath,
        dfuUtilReadBackArguments(body.size(), readBackPath, m_devicePath.value_or(QString())));
    if (toolExitCode(*reading) == 0) {
        QFile readBack(readBackPath);
        const QByteArray flash =
            readBack.open(QIODevice::ReadOnly) ? readBack.readAll() : QByteArray();
        if (flash != body) {
            const qint64 at =
                std::mismatch(flash.begin(), flash.end(), body.begin(), body.end()).first -
                flash.begin();
            say(lines::writeDiffers(at));
            replace(UpdateStatus(UpdateError(kStepFailedCode, ErrorType::Verification),
                                 value()->progress(), std::nullopt));
            co_return false;
        }
        say(lines::writeVerified());
    } else if (toolReadWasRefused(m_toolStderr) &&
               chooseBootloader(m_devicePath, require(m_services.usb, "USB").listDevices()).kind ==
                   BootloaderChoice::found) {
        // Read-out protection: the device answers but does not show its flash. A device that
        // went away meanwhile is a failed update, never merely "not verified".
        say(lines::writeNotVerified());
        setWriteUnverified(true);
    } else {
        toolStepSucceeded(*reading);
        co_return false;
    }

    if (!toolStepSucceeded(*co_await executeDfuUtil(
            toolPath, dfuUtilLeaveArguments(m_devicePath.value_or(QString())))))
        co_return false;
    // Every step is over: whether or not the read-back printed its progress, the bar is full.
    replace(value()->withProgress(1.0));
    co_return true;
}

QCoro::Task<QString> UpdateEngine::copyFilesToTempDir() {
    const QString name = toolName();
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
    const std::optional<QByteArray> library =
        require(m_services.assets, "asset").load(assetPath(QStringLiteral("libusb-1.0.dll")));

    const QString toolPath = directory + QStringLiteral("/") + name;
    writeFile(directory, toolPath, *tool);
    // Only the Windows tool needs this library. Builds for other systems may not pack it.
    if (library)
        writeFile(directory, directory + QStringLiteral("/libusb-1.0.dll"), *library);
#ifdef Q_OS_WIN
    else
        throw OrvelError(QStringLiteral("libusb-1.0.dll is not packed with this build"));
#endif
#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    // No shell: a failure shows up when the tool cannot be started.
    QFile::setPermissions(toolPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    say(toolPath);
    co_return toolPath;
}

QCoro::Task<std::unique_ptr<QProcess>> UpdateEngine::executeDfuUtil(QString toolPath,
                                                                    QStringList arguments) {
    auto process = std::make_unique<QProcess>();
    QProcess* raw = process.get();
    raw->setProgram(toolPath);
    raw->setArguments(arguments);
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec: async-signal-safe calls only.
    // At most two: every device's lock and this device's.
    std::array<int, 2> lockDescriptors{-1, -1};
    if (m_lock) {
        const QList<int> held = m_lock->descriptors();
        for (qsizetype i = 0; i < held.size() && i < qsizetype(lockDescriptors.size()); ++i)
            lockDescriptors[size_t(i)] = held[i];
    }
    raw->setChildProcessModifier([lockDescriptors] {
        // A group of its own: ending it reaches whatever it starts, and a Ctrl+C in the
        // terminal reaches us alone, so that we decide what happens to the write.
        ::setpgid(0, 0);
        // Should the utility die mid-write (a crash, SIGKILL, a closed terminal), the tool
        // finishes the write: its output then goes to a pipe nobody reads, which must not end
        // it. (Qt sets SIGPIPE back to the default in the child before this runs.)
        ::signal(SIGPIPE, SIG_IGN);
        // The tool holds the update lock too, so that no new run starts while it still writes.
        for (const int descriptor : lockDescriptors) {
            if (descriptor >= 0)
                ::fcntl(descriptor, F_SETFD, 0);
        }
    });
#endif
    m_tool = raw;
    m_toolPid = 0;
    m_toolStderr.clear();

    auto splitter = std::make_shared<LineSplitter>();
    auto reading = std::make_shared<WriteProgress>();
    const auto handleLines = [this, reading](const QList<QByteArray>& lines) {
        for (const QByteArray& bytes : lines) {
            QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
            const QString line = decoder.decode(bytes);
            if (decoder.hasError())
                continue;
            say(lines::toolStdout(line));
            const std::optional<double> progress = reading->read(line);
            replace(value()->withProgress(progress.value_or(value()->progress())));
        }
    };
    const auto readStderr = [this, raw, splitter, handleLines] {
        // Output read so far comes first, so that the two streams interleave as the tool
        // wrote them even while standard output is taken in slices.
        handleLines(splitter->feed(raw->readAllStandardOutput()));
        const QByteArray chunk = raw->readAllStandardError();
        // Kept to tell the cause of a failure; the tool's complaints are short.
        if (m_toolStderr.size() < 64 * 1024)
            m_toolStderr += chunk;
        // Each byte as the character with that code: no multi-byte decoding.
        say(lines::toolStderr(QString::fromLatin1(chunk)));
    };
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, readStderr);
    // Silence: no output for the limit shows the hint and "Stop"; any output hides them.
    auto* silence = new QTimer(raw);
    silence->setSingleShot(true);
    silence->setInterval(m_silenceLimit);
    QObject::connect(silence, &QTimer::timeout, this, [this] { setToolSilent(true); });
    const auto heard = [this, silence] {
        silence->start();
        setToolSilent(false);
    };
    QObject::connect(raw, &QProcess::readyReadStandardOutput, silence, heard);
    QObject::connect(raw, &QProcess::readyReadStandardError, silence, heard);
    // Every line becomes a status, but a slice at a time: a tool that floods its output would
    // otherwise keep the window from drawing until the whole flood is read.
    auto* slicer = new QTimer(raw);
    slicer->setSingleShot(true);
    slicer->setInterval(0);
    QObject::connect(slicer, &QTimer::timeout, raw, [raw, splitter, handleLines, slicer] {
        handleLines(splitter->feed(raw->read(kOutputSlice)));
        if (raw->bytesAvailable() > 0)
            slicer->start();
    });
    QObject::connect(raw, &QProcess::readyReadStandardOutput, slicer, [slicer] {
        if (!slicer->isActive())
            slicer->start();
    });

    // A start that fails ends in NotRunning without a started signal, so follow the state.
    // (Awaited through a relay: QProcess's own signal carries a private tag argument.) Queued:
    // the run resumes on the event loop, never inside a wait for the process (endForExit),
    // which would have the process deleted under it.
    StateRelay relay;
    QObject::connect(raw, &QProcess::stateChanged, &relay, &StateRelay::changed,
                     Qt::QueuedConnection);
    raw->start(QIODevice::ReadOnly);
    // Recorded in the same step that starts it: a signal handled on the next turn of the event
    // loop already finds it. start() has forked by now.
    m_toolPid = raw->processId();
    if (m_toolPid > 0) {
#ifdef Q_OS_UNIX
        // The child makes its own group too; whichever runs first, the group exists before
        // anything is sent to it.
        ::setpgid(pid_t(m_toolPid), pid_t(m_toolPid));
#endif
        if (m_lock)
            m_lock->recordTool(m_toolPid);
    }
    while (raw->state() == QProcess::Starting)
        co_await nextChange(relay);
    if (raw->state() != QProcess::Running && raw->error() == QProcess::FailedToStart) {
        m_toolPid = 0;
        throw OrvelError(QStringLiteral("Cannot start %1: %2").arg(toolPath, raw->errorString()));
    }
    if (raw->state() == QProcess::Running)
        silence->start();
    // No time limit on the tool; the run waits until its output ends and it exits.
    while (raw->state() != QProcess::NotRunning)
        co_await nextChange(relay);
    silence->stop();
    setToolSilent(false);
    m_toolPid = 0;
    // What is left of the output, in the same slices.
    slicer->stop();
    while (raw->bytesAvailable() > 0) {
        handleLines(splitter->feed(raw->read(kOutputSlice)));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    handleLines(splitter->finish());
    co_return process;
}

} // namespace orvel
