#include "app/command_line_run.h"

#include "core/console_lines.h"
#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/device_watch.h"
#include "core/exit_guard.h"
#include "core/local_firmware.h"
#include "core/printable.h"
#include "core/updater_core.h"
#include "platform/failures.h"
#include "platform/run_log.h"
#include "platform/serial_ports.h"

#include "core/detached.h"
#include "core/tray_run.h"
#include "core/update_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
// How often --list --watch looks whether its output still has a reader.
constexpr int kOutputCheckMs = 500;

// Standard output's reader has gone (a write failed with EPIPE; SIGPIPE is ignored).
bool g_outputClosed = false;

void write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    const bool whole =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    if ((std::fflush(stream) != 0 || !whole) && errno == EPIPE && stream == stdout)
        g_outputClosed = true;
}

QString line(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

// --firmware's file as the console names it: its absolute path, shown printable.
QString shownSource(const QByteArray& source) {
    if (source == "-")
        return QStringLiteral("(standard input)");
    QByteArray path = source;
    if (!path.startsWith('/'))
        path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    return printableName(path);
}

bool isTerminal(int fd) {
#ifdef Q_OS_UNIX
    return ::isatty(fd) == 1;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// The character set of the locale (set from the environment by QCoreApplication) is UTF-8.
bool utf8Terminal() {
#ifdef Q_OS_UNIX
    return QByteArray(::nl_langinfo(CODESET)) == "UTF-8";
#else
    return true;
#endif
}

// One device's update as the tray sees it, over its engine. The one place that reads whether
// the firmware is on the device: the engine goes on to the leave only once its read-back was
// accepted (matched, or not allowed by the device), and a run that completed is written too.
class EngineDevice final : public TrayDevice {
public:
    EngineDevice(UpdateEngine& engine, PortHandlePtr port, UpdateEngine::Start start,
                 bool requireRestart)
        : m_engine(engine), m_port(std::move(port)), m_start(start),
          m_requireRestart(requireRestart) {
        for (const auto signal : {&UpdateEngine::stepChanged, &UpdateEngine::writingChanged,
                                  &UpdateEngine::toolSilentChanged, &UpdateEngine::runningChanged})
            connect(&engine, signal, this, &TrayDevice::changed);
        connect(&engine, &UpdateEngine::changed, this, &TrayDevice::changed);
        connect(&engine, &UpdateEngine::proofChanged, this, &TrayDevice::changed);
    }
    QCoro::Task<> run() override { co_await m_engine.updateOrvelDevice(m_port, m_start); }
    DeviceStep step() const override { return m_engine.step(); }
    bool isWriting() const override { return m_engine.isWriting(); }
    bool isToolSilent() const override { return m_engine.isToolSilent(); }
    bool isWritten() const override {
        return m_engine.step() == DeviceStep::leaving ||
               m_engine.value()->reading() == StatusReading::Complete;
    }
    bool isLookingForRestart() const override { return m_engine.isLookingForRestart(); }
    // Written, it is updated, unless its restart was required and not seen (also when a stop
    // ended the look).
    int writtenCode() const override {
        return m_requireRestart && m_engine.restartOutcome() != RestartOutcome::restarted
                   ? cli::notRestarted
                   : cli::updated;
    }
    void stopTool() override { m_engine.stopTool(); }
    void setClosingAfterWrite(bool closing) override { m_engine.setClosingAfterWrite(closing); }
    bool wasStoppedUntouched() const override { return m_engine.wasStoppedUntouched(); }
    int exitCode() const override { return cli::exitCodeFor(*m_engine.value()); }
    QString failureReason() const override { return cli::reasonInWords(*m_engine.value()); }

private:
    UpdateEngine& m_engine;
    PortHandlePtr m_port;
    UpdateEngine::Start m_start;
    bool m_requireRestart = false;
};

// What a device's run proved, as its engine holds it.
cli::RunProof proofOf(const UpdateEngine& engine) {
    cli::RunProof proof;
    proof.firmware = engine.writtenFirmware();
    proof.verified = engine.isWriteVerified()     ? cli::RunProof::Verified::yes
                     : engine.isWriteUnverified() ? cli::RunProof::Verified::unreadable
                                                  : cli::RunProof::Verified::no;
    proof.before = engine.orvelBefore();
    proof.after = engine.orvelAfter();
    // A look still on when the run ended (a stop) saw nothing.
    proof.restart =
        engine.isLookingForRestart() ? RestartOutcome::notSeen : engine.restartOutcome();
    proof.restartMs = engine.restartMs();
    return proof;
}

static_assert(TrayRun::kSomeNotUpdated == cli::someDevicesFailed);
static_assert(TrayRun::kInterruptedBase == cli::interruptedBase);
static_assert(TrayRun::kUpdated == cli::updated);
static_assert(TrayRun::kOtherFailure == cli::otherFailure);

// One device of the command line's tray: its engine (the core's own for a single --update,
// one of its own for each of several), and what has been shown of it.
struct DeviceRun {
    QString name;   // the port, or bootloader@PATH
    QString serial; // empty when unknown
    PortHandlePtr port;
    std::unique_ptr<UpdateEngine> owned;
    UpdateEngine* engine = nullptr;
    std::unique_ptr<EngineDevice> device;
    std::optional<UpdateStatus> last; // what its events have told so far
    std::optional<DeviceStep> shownStep;
    int shownTenth = -1; // the tenth of the bar last shown on a pipe
};

// One --list or --update, from the scan to its exit code.
class Session {
public:
    Session(UpdaterCore& core, const cli::Request& request, CommandLineOutput& output)
        : m_core(core), m_request(request), m_output(output) {}
    ~Session() {
        m_firmwareCopy.reset();
        TempDirLookup::removeRunDirectory(m_copyDirectory);
    }

    QCoro::Task<int> run() {
        // One handler for the whole session; what a signal does is the current step's
        // (m_onSignal), and each step puts back the one before it when it ends.
        m_onSignal = [this](int signal) { quitAtOnce(signal); };
        installQuitSignals(QCoreApplication::instance(), [this](int signal) {
            if (m_onSignal)
                m_onSignal(signal);
        });
        if (m_request.mode == cli::Mode::list)
            co_return co_await list();
        co_return co_await update();
    }

    // The signal that ended the run, or 0.
    int interruptedBy = 0;

private:
    // Nothing has been touched yet: the utility ends now, with the signal's code.
    void quitAtOnce(int signal) {
        if (interruptedBy == 0)
            interruptedBy = signal;
        QCoreApplication::exit(cli::interruptedBase + signal);
    }

    QCoro::Task<int> list() {
        if (m_request.watch)
            co_return co_await watch();
        if (m_request.json) {
            // Every Orvel port and every bootloader, where plain --list stops at the first kind.
            const QList<FoundDevice> found = findDevices(m_core.services());
            m_output.out(QString::fromUtf8(cli::devicesJson(found)));
            co_return found.isEmpty() ? cli::noOrvel : cli::updated;
        }
        DeviceList& devices = m_core.deviceList();
        const ScanResult result = co_await devices.findOrvelDevices();
        const PortList ports = *devices.value();
        for (const PortHandlePtr& port : ports)
            m_output.out(line(cli::portLine(*port)));
        // Every bootloader too, also beside a serial Orvel: a board left there by an earlier
        // run must not look as if it were not there.
        QList<FoundDevice> bootloaders;
        if (!ports.isEmpty() || result == ScanResult::Bootloader) {
            for (const FoundDevice& device : findDevices(m_core.services()))
                if (device.bootloader)
                    bootloaders.append(device);
        }
        if (ports.isEmpty() && bootloaders.size() <= 1 && result == ScanResult::Bootloader) {
            m_output.out(line(cli::bootloaderLine()));
            co_return cli::updated;
        }
        for (const FoundDevice& bootloader : std::as_const(bootloaders))
            m_output.out(line(cli::bootloaderLine(bootloader)));
        if (!ports.isEmpty() || !bootloaders.isEmpty())
            co_return cli::updated;
        m_output.out(line(cli::noOrvelFound()));
        co_return cli::noOrvel;
    }

    // Until Ctrl+C (or SIGTERM, SIGHUP), or until nobody reads its output any more: the ways a
    // watch is meant to end, so it ends with 0.
    QCoro::Task<int> watch() {
        DeviceWatch watch(m_core.services());
        StateRelay stop;
        const auto print = [this, &stop](const FoundDevice& device, bool arrived) {
            if (!m_output.out(line(cli::watchLine(device, arrived))))
                emit stop.changed();
        };
        QObject::connect(&watch, &DeviceWatch::arrived, &watch,
                         [print](const FoundDevice& device) { print(device, true); });
        QObject::connect(&watch, &DeviceWatch::departed, &watch,
                         [print](const FoundDevice& device) { print(device, false); });
        // A reader that has gone shows on the pipe before anything is written to it.
        QTimer closed;
        closed.setInterval(kOutputCheckMs);
        QObject::connect(&closed, &QTimer::timeout, &stop, [this, &stop] {
            if (m_output.outputClosed())
                emit stop.changed();
        });
        closed.start();
        const std::function<void(int)> before =
            std::exchange(m_onSignal, [&stop](int) { emit stop.changed(); });
        const auto restore = qScopeGuard([&] { m_onSignal = before; });
        watch.start();
        co_await nextChange(stop);
        co_return cli::updated;
    }

    std::unique_ptr<DeviceRun> newRun(QString name, PortHandlePtr port, std::optional<QString> path,
                                      std::optional<QString> serial) {
        auto run = std::make_unique<DeviceRun>();
        run->name = std::move(name);
        run->serial = serial.value_or(QString());
        run->port = std::move(port);
        run->owned = std::make_unique<UpdateEngine>(m_core.services());
        run->engine = run->owned.get();
        run->engine->setDevicePath(std::move(path));
        run->engine->setSideBySide(run->name);
        run->engine->setRunnerKind(QStringLiteral("command line"));
        run->engine->setSilenceLimit(m_core.updateEngine().silenceLimit());
        run->engine->setLookForRestart(!m_request.noWait);
        return run;
    }

    // The devices of --all (every Orvel on a serial port, and with --include-bootloaders every
    // bootloader) or of several --port, in the scan's order; none when one named is not there.
    // Also the bootloaders seen and not included.
    QCoro::Task<std::optional<std::vector<std::unique_ptr<DeviceRun>>>>
    devicesToUpdate(QStringList& bootloadersLeft) {
        co_await m_core.deviceList().findOrvelDevices();
        const PortList ports = *m_core.deviceList().value();
        std::vector<std::unique_ptr<DeviceRun>> runs;
        const QList<FoundDevice> found = findDevices(m_core.services());
        for (const FoundDevice& device : found) {
            if (!device.bootloader)
                continue;
            // Only a bootloader whose place is known can be pinned, and so told from the others.
            if (m_request.all && m_request.includeBootloaders && device.usbPath)
                runs.push_back(newRun(device.key(), nullptr, device.usbPath, device.serial));
            else
                bootloadersLeft.append(device.key());
        }
        std::vector<std::unique_ptr<DeviceRun>> serial;
        if (!m_request.all) {
            for (const QString& wanted : m_request.ports) {
                const cli::Target target = cli::chooseTarget(ports, false, resolvePortLink(wanted));
                if (target.kind != cli::Target::port) {
                    m_output.err(line(QStringLiteral("orvel-updater: ") +
                                      cli::portNotFoundText(wanted, ports, false)));
                    co_return std::nullopt;
                }
                if (std::none_of(serial.begin(), serial.end(),
                                 [&](const auto& run) { return run->port == target.handle; }))
                    serial.push_back(newRun(QString::fromLocal8Bit(target.handle->name()),
                                            target.handle, target.handle->usbPath(),
                                            target.handle->usbSerial()));
            }
        } else {
            for (const PortHandlePtr& port : ports)
                serial.push_back(newRun(QString::fromLocal8Bit(port->name()), port, port->usbPath(),
                                        port->usbSerial()));
        }
        // The serial ports first, in the scan's order, then the bootloaders.
        for (auto& run : runs)
            serial.push_back(std::move(run));
        co_return serial;
    }

    // The firmware every device's run writes, downloaded or read once and checked once: its
    // path and bytes. None when it cannot be had (said on standard error).
    QCoro::Task<std::optional<std::pair<QString, QByteArray>>> firmwareForAll() {
        QString path;
        if (m_firmwareCopy) {
            path = m_firmwareCopy->fileName();
        } else {
            m_copyDirectory =
                require(m_core.services().tempDir, "temporary directory lookup").newRunDirectory();
            const std::optional<QString> downloaded =
                co_await m_core.updateEngine().getLatestFirmware(m_copyDirectory);
            if (!downloaded) {
                m_output.err(line(cli::failureText(
                    UpdateStatus(UpdateError(kStepFailedCode, ErrorType::NoInternet), kNoProgress,
                                 std::nullopt))));
                co_return std::nullopt;
            }
            path = *downloaded;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw SaveError(cli::otherFailure, path, file.errorString());
        co_return std::pair{path, file.readAll()};
    }

    // The owner's yes, asked on the terminal; nothing is touched before it. A signal at the
    // question ends the utility as at any prompt, through the session's own end, so that
    // nothing made so far (the firmware's private copy, its folder) is left behind.
    QCoro::Task<bool> confirmed(QString question) {
        if (m_request.yes)
            co_return true;
        if (!isTerminal(0)) {
            m_output.err(cli::notATerminalText());
            co_return false;
        }
        m_output.err(question);
        const std::function<void(int)> before = std::exchange(m_onSignal, [](int signal) {
            write(stderr, QStringLiteral("\n"));
            QCoreApplication::exit(cli::interruptedBase + signal);
        });
        const auto restore = qScopeGuard([&] { m_onSignal = before; });
        const QString answer = co_await readAnswer();
        if (!cli::isYes(answer)) {
            m_output.err(line(QStringLiteral("Not updated.")));
            co_return false;
        }
        co_return true;
    }

    // One line from standard input, read as it comes so that the event loop (and the signals)
    // go on meanwhile.
    static QCoro::Task<QString> readAnswer() {
        QByteArray answer;
        StateRelay ready;
        QSocketNotifier readable(0, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &ready, &StateRelay::changed);
        for (;;) {
            co_await nextChange(ready);
            char byte = 0;
            const ssize_t got = ::read(0, &byte, 1);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0 || byte == '\n')
                break;
            answer.append(byte);
        }
        co_return QString::fromLocal8Bit(answer);
    }

    // Several devices side by side: one download and check, then one engine each, at most
    // --jobs writing at once, each with its own lock, folder, flashing tool and lines in the log.
    QCoro::Task<int> updateSeveral() {
        QStringList bootloadersLeft;
        std::optional<std::vector<std::unique_ptr<DeviceRun>>> found =
            co_await devicesToUpdate(bootloadersLeft);
        if (!found)
            co_return cli::noOrvel;
        // Kept by the session: a stop that does not wait leaves the runs as they are, and their
        // tools are ended on the way out.
        m_runs = std::move(*found);
        std::vector<std::unique_ptr<DeviceRun>>& runs = m_runs;
        if (runs.empty()) {
            m_output.err(line(QStringLiteral("orvel-updater: ") + cli::noOrvelFound()));
            for (const QString& text : cli::bootloadersLeftText(bootloadersLeft))
                m_output.err(line(text));
            co_return cli::noOrvel;
        }
        QStringList names;
        for (const auto& run : runs)
            names.append(printable(run->name));
        if (!co_await confirmed(cli::severalConfirmationQuestion(names)))
            co_return cli::usageOrRefused;

        // One log for the whole tray: every device's lines carry its name.
        runLog().begin();
        const auto endLog = qScopeGuard([] { runLog().end(); });
        const std::optional<std::pair<QString, QByteArray>> firmware = co_await firmwareForAll();
        if (!firmware) {
            if (m_output.json()) {
                const UpdateStatus failed(UpdateError(kStepFailedCode, ErrorType::NoInternet),
                                          kNoProgress, std::nullopt);
                for (const auto& run : runs)
                    m_output.event(cli::resultEvent(run->name, cli::firmwareUnavailable, failed));
            }
            co_return cli::firmwareUnavailable;
        }
        const QString shown = m_firmwareCopy ? shownSource(m_request.firmware) : firmware->first;
        for (const auto& run : runs) {
            run->engine->setFirmwareFile(firmware->first, firmware->second, shown);
            run->device = std::make_unique<EngineDevice>(
                *run->engine, run->port,
                run->port ? UpdateEngine::Start::plain : UpdateEngine::Start::fromBootloader,
                m_request.requireRestart);
        }
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), [this] {
                             for (const auto& run : m_runs)
                                 endRunForExit(*run->engine);
                         });
        co_return co_await runTray(runs, false, int(bootloadersLeft.size()), bootloadersLeft);
    }

    // The tray's rows on a terminal, redrawn as the devices move and each second for the clock.
    QList<cli::TrayRow> rowsOf(const std::vector<std::unique_ptr<DeviceRun>>& runs,
                               const TrayRun& tray) const {
        QList<cli::TrayRow> rows;
        for (int i = 0; i < int(runs.size()); ++i)
            rows.append({runs[size_t(i)]->name, runs[size_t(i)]->serial, tray.step(i),
                         percentOf(*runs[size_t(i)], tray.step(i)), tray.reason(i)});
        return rows;
    }

    static int percentOf(const DeviceRun& run, DeviceStep step) {
        const UpdateStatus& status = *run.engine->value();
        if (step != DeviceStep::erasing && step != DeviceStep::writing &&
            step != DeviceStep::checking)
            return -1;
        return cli::wholePercent(status);
    }

    // A device moved: its step event, its pipe line on a step change and every 10 %.
    void showStep(DeviceRun& run, const TrayRun& tray, int index) {
        const DeviceStep step = tray.step(index);
        const int percent = percentOf(run, step);
        const int tenth = percent < 0 ? -1 : percent / 10;
        const bool changed = run.shownStep != step;
        if (m_output.json()) {
            if (changed)
                m_output.event(cli::stepEvent(run.name, step, percent, tray.reason(index)));
        } else if (!m_output.terminal() && (changed || tenth != run.shownTenth)) {
            m_output.pipe(cli::pipeLine(run.name, step, percent, tray.reason(index)));
        }
        run.shownStep = step;
        run.shownTenth = tenth;
    }

    // The devices' runs through one TrayRun: the single --update's as a tray of one. Its
    // combined exit code; every device gets its summary (several) and its result event.
    QCoro::Task<int> runTray(std::vector<std::unique_ptr<DeviceRun>>& runs, bool single,
                             int bootloadersLeft, const QStringList& bootloaderPaths) {
        QStringList names;
        QList<TrayDevice*> devices;
        for (const auto& run : runs) {
            names.append(run->name);
            devices.append(run->device.get());
        }
        m_output.setConsoleDevices(single ? runs.front()->name : QString(),
                                   single ? QStringList() : names);
        const auto tellLine = [this, &runs, single](int device, const QString& text) {
            const QString said = device < 0 || single
                                     ? text
                                     : runs[size_t(device)]->name + QStringLiteral(": ") + text;
            printLine(said);
            if (!m_request.verbose)
                m_output.err(line(said));
        };
        TrayRun tray(devices,
                     {.jobs = single ? 0 : m_request.jobs,
                      .terminal = isTerminal(0),
                      .bootloadersLeft = single ? 0 : bootloadersLeft},
                     {.tell = tellLine, .silent = [this, &runs, single](int device) {
                          // The window's hint for a tool gone quiet, with what to do here.
                          m_output.err(line(single ? cli::toolSilentText()
                                                   : printable(runs[size_t(device)]->name) +
                                                         QStringLiteral(": ") +
                                                         cli::toolSilentText()));
                      }});
        QObject context;
        QElapsedTimer clock;
        clock.start();
        const auto redraw = [&] {
            if (!single && m_output.terminal() && !m_output.json())
                // A line is left for the cursor.
                m_output.rows(cli::trayLines(rowsOf(runs, tray), int(clock.elapsed() / 1000),
                                             m_output.height() - 1));
        };
        for (int i = 0; i < int(runs.size()); ++i) {
            DeviceRun* each = runs[size_t(i)].get();
            each->engine->watch(&context, [this, each, &tray, i, single, &redraw] {
                const UpdateStatus now = *each->engine->value();
                if (m_output.json()) {
                    for (const QByteArray& event :
                         cli::statusEvents(each->name, each->last ? &*each->last : nullptr, now))
                        m_output.event(event);
                }
                each->last = now;
                if (single && m_output.terminal())
                    m_output.progress(now);
                showStep(*each, tray, i);
                redraw();
            });
        }
        QObject::connect(&tray, &TrayRun::deviceChanged, &context, [&](int i) {
            showStep(*runs[size_t(i)], tray, i);
            redraw();
        });
        QTimer tick;
        tick.setInterval(1000);
        QObject::connect(&tick, &QTimer::timeout, &context, redraw);
        tick.start();
        const std::function<void(int)> before =
            std::exchange(m_onSignal, [&tray](int signal) { tray.onSignal(signal); });
        const auto restore = qScopeGuard([&] { m_onSignal = before; });

        if (single && m_output.terminal())
            m_output.progress(*runs.front()->engine->value());
        // Several devices start out waiting for their turn.
        for (int i = 0; !single && i < int(runs.size()); ++i)
            showStep(*runs[size_t(i)], tray, i);
        redraw();
        const int code = co_await tray.run();
        tick.stop();
        // A stop during a look for the restart ends it: nothing is left running.
        for (const auto& run : runs)
            run->engine->endRestartLook();
        redraw();
        m_output.endRows();
        m_output.endProgress();
        if (tray.stopSignal() != 0 && code == cli::interruptedBase + tray.stopSignal())
            interruptedBy = tray.stopSignal();

        int updated = 0, failed = 0, notStarted = 0;
        for (int i = 0; i < int(runs.size()); ++i) {
            DeviceRun& run = *runs[size_t(i)];
            const DeviceStep end = tray.step(i);
            const int each = tray.code(i);
            updated += end == DeviceStep::updated ? 1 : 0;
            failed += end == DeviceStep::failed ? 1 : 0;
            notStarted += end == DeviceStep::notStarted ? 1 : 0;
            showStep(run, tray, i);
            if (m_output.json())
                m_output.event(each == cli::interruptedBase + tray.stopSignal() && tray.stopSignal()
                                   ? cli::interruptedResultEvent(run.name, each)
                                   : cli::resultEvent(run.name, each, *run.engine->value(),
                                                      proofOf(*run.engine)));
            if (!single)
                m_output.err(line(cli::summaryLine(cli::deviceName(run.name, run.serial), end, each,
                                                   tray.reason(i))));
        }
        if (!single) {
            m_output.err(line(cli::totalsLine(int(runs.size()), updated, failed, notStarted)));
            for (const QString& text : cli::bootloadersLeftText(bootloaderPaths))
                m_output.err(line(text));
        }
        co_return code;
    }

    QCoro::Task<int> update() {
        UpdateEngine& engine = m_core.updateEngine();
        engine.setRunnerKind(QStringLiteral("command line"));
        engine.setLookForRestart(!m_request.noWait);
        // Until the tray starts, a signal ends the utility at once (a wait for a firmware file
        // that is a pipe yet to be written, the scan, the download): nothing is touched yet.

        // The firmware is read once, into a private copy, before any device is looked at: a
        // file that cannot be written is refused first, and a pipe can be read only once.
        if (!m_request.firmware.isEmpty()) {
            TempDirLookup& folders =
                require(m_core.services().tempDir, "temporary directory lookup");
            m_copyDirectory = folders.newRunDirectory();
            m_firmwareCopy = std::make_unique<QTemporaryFile>(m_copyDirectory +
                                                              QStringLiteral("/given-XXXXXX.dfu"));
            if (!m_firmwareCopy->open())
                throw SaveError(cli::otherFailure, m_copyDirectory, m_firmwareCopy->errorString());
            const std::optional<QString> refusal =
                co_await readFirmwareSource(m_request.firmware, *m_firmwareCopy);
            // A signal meanwhile ends the utility: whatever the read saw with it (the writer
            // ended by the same signal) is no refusal.
            if (const int waiting = takeWaitingQuitSignal())
                m_onSignal(waiting);
            if (interruptedBy != 0)
                co_return cli::interruptedBase + interruptedBy;
            if (refusal) {
                m_output.err(
                    line(QStringLiteral("orvel-updater: Firmware file refused: %1").arg(*refusal)));
                co_return cli::firmwareUnavailable;
            }
            if (!m_firmwareCopy->flush())
                throw SaveError(cli::otherFailure, m_copyDirectory, m_firmwareCopy->errorString());
        }

        if (m_request.all || m_request.ports.size() > 1)
            co_return co_await updateSeveral();
        DeviceList& devices = m_core.deviceList();
        const bool bootloader = co_await devices.findOrvelDevices() == ScanResult::Bootloader;
        const PortList ports = *devices.value();
        // Links such as /dev/serial/by-id/… name the port they lead to.
        const cli::Target target = cli::chooseTarget(
            ports, bootloader,
            m_request.port.isEmpty() ? QString() : resolvePortLink(m_request.port));
        switch (target.kind) {
        case cli::Target::none:
            m_output.err(line(QStringLiteral("orvel-updater: ") + cli::noOrvelFound()));
            co_return cli::noOrvel;
        case cli::Target::portNotFound:
            m_output.err(line(QStringLiteral("orvel-updater: ") +
                              cli::portNotFoundText(m_request.port, ports, bootloader)));
            co_return cli::noOrvel;
        case cli::Target::ambiguous:
            m_output.err(line(QStringLiteral("orvel-updater: ") + cli::ambiguousText(ports)));
            co_return cli::usageOrRefused;
        case cli::Target::port:
        case cli::Target::bootloader:
            break;
        }
        if (target.kind == cli::Target::bootloader) {
            // No serial port names the device: only a lone bootloader is surely the Orvel.
            const BootloaderChoice choice =
                chooseBootloader(std::nullopt, require(m_core.services().usb, "USB").listDevices());
            if (choice.kind == BootloaderChoice::several) {
                m_output.err(line(QStringLiteral("orvel-updater: ") +
                                  cli::severalBootloadersText(choice.paths)));
                co_return cli::usageOrRefused;
            }
        }

        // Nothing else runs meanwhile: the scan is over and the device not yet touched.
        if (!co_await confirmed(cli::confirmationQuestion(target)))
            co_return cli::usageOrRefused;

        if (m_firmwareCopy)
            engine.setFirmwareFile(m_firmwareCopy->fileName(), std::nullopt,
                                   shownSource(m_request.firmware));
        std::vector<std::unique_ptr<DeviceRun>>& runs = m_runs;
        runs.push_back(std::make_unique<DeviceRun>());
        DeviceRun& run = *runs.front();
        run.name = target.handle ? QString::fromLocal8Bit(target.handle->name())
                                 : QStringLiteral("bootloader");
        run.serial = target.handle ? target.handle->usbSerial().value_or(QString()) : QString();
        run.port = target.handle;
        run.engine = &engine;
        run.device = std::make_unique<EngineDevice>(engine, target.handle,
                                                    target.kind == cli::Target::bootloader
                                                        ? UpdateEngine::Start::fromBootloader
                                                        : UpdateEngine::Start::plain,
                                                    m_request.requireRestart);
        const int code = co_await runTray(runs, true, 0, {});
        if (interruptedBy != 0)
            co_return code;
        const UpdateStatus status = *engine.value();
        // Written and verified: the run completed; only the restart that was required failed.
        if (code == cli::notRestarted) {
            m_output.out(line(QStringLiteral("Update complete!")));
            m_output.err(line(cli::notRestartedText()));
            co_return code;
        }
        if (code != cli::updated) {
            m_output.err(line(cli::failureText(status)));
            co_return code;
        }
        m_output.out(line(QStringLiteral("Update complete!")));
        if (engine.isWriteUnverified() && !m_request.verbose)
            m_output.err(line(lines::writeNotVerified()));
        co_return code;
    }

    UpdaterCore& m_core;
    const cli::Request& m_request;
    CommandLineOutput& m_output;
    // The private copy of --firmware's file, in a private folder of its own, both removed
    // when the session ends.
    QString m_copyDirectory;
    std::unique_ptr<QTemporaryFile> m_firmwareCopy;
    // Where a quit signal goes: the step of the session that runs now.
    std::function<void(int)> m_onSignal;
    // The devices' runs, until the utility ends.
    std::vector<std::unique_ptr<DeviceRun>> m_runs;
};
} // namespace

void CommandLineOutput::print(const QString& text) {
    if (m_json) {
        // The console lines as events of their device: a run among several prefixes its lines
        // with its device's name.
        QString device = m_consoleDevice, shown = text;
        for (const QString& name : std::as_const(m_consoleDevices)) {
            if (text.startsWith(name + QStringLiteral(": "))) {
                device = name;
                shown = text.mid(name.size() + 2);
                break;
            }
        }
        event(cli::updateEventJson(device, QStringLiteral("console"),
                                   {{QStringLiteral("line"), shown}}));
    }
    if (!m_verbose)
        return;
    above(stderr, line(text));
}

void CommandLineOutput::progress(const UpdateStatus& status) {
    if (m_json || !m_terminal)
        return;
    const QString text = cli::progressLine(status, m_terminal);
    if (text.isEmpty() || text == m_shown)
        return;
    m_shown = text;
    clearLine();
    redraw();
}

void CommandLineOutput::rows(const QStringList& lines) {
    if (m_json || !m_terminal || lines == m_rows)
        return;
    clearRows();
    m_rows = lines;
    drawRows();
}

void CommandLineOutput::endRows() {
    m_rows.clear();
    m_rowLines = 0;
}

void CommandLineOutput::pipe(const QString& text) {
    if (!m_json)
        write(stdout, line(cli::forCharacterSet(text, m_utf8)));
}

int CommandLineOutput::height() const {
#ifdef Q_OS_UNIX
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row;
#endif
    return 24;
}

bool CommandLineOutput::outputClosed() const {
#ifdef Q_OS_UNIX
    if (g_outputClosed)
        return true;
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
#else
    return g_outputClosed;
#endif
}

void CommandLineOutput::clearRows() {
    // Up to the rows' first line, and everything from there down goes. The rows never take
    // more lines than the terminal has, so that the first is still there to go back to.
    if (m_rowLines > 0)
        write(stdout, QStringLiteral("\033[%1A\r\033[J").arg(m_rowLines));
    m_rowLines = 0;
}

void CommandLineOutput::drawRows() {
    if (m_rows.isEmpty())
        return;
    int width = 80;
#ifdef Q_OS_UNIX
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        width = size.ws_col;
#endif
    QString block;
    for (const QString& row : std::as_const(m_rows))
        // A line wider than the terminal would wrap, and take two of the lines counted as one.
        block += cli::forCharacterSet(row, m_utf8).left(std::max(1, width - 1)) + QLatin1Char('\n');
    write(stdout, block);
    m_rowLines = int(m_rows.size());
}

void CommandLineOutput::event(const QByteArray& json) {
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
}

void CommandLineOutput::endProgress() {
    if (m_lineOpen)
        write(stdout, QStringLiteral("\n"));
    m_lineOpen = false;
    m_shown.clear();
}

bool CommandLineOutput::out(const QString& text) {
    // With --json, standard output carries JSON alone.
    above(m_json ? stderr : stdout, text);
    return !outputClosed();
}

void CommandLineOutput::err(const QString& text) {
    above(stderr, text);
}

void CommandLineOutput::above(FILE* stream, const QString& text) {
    // The rows, or the progress line, move down below the text, and go on being redrawn there.
    if (m_rowLines > 0) {
        clearRows();
        write(stream, text);
        drawRows();
        return;
    }
    clearLine();
    write(stream, text);
    redraw();
}

void CommandLineOutput::clearLine() {
    if (m_lineOpen)
        write(stdout, QStringLiteral("\r\033[K"));
    m_lineOpen = false;
}

void CommandLineOutput::redraw() {
    if (!m_terminal || m_shown.isEmpty())
        return;
    write(stdout, QStringLiteral("\r\033[K") + m_shown);
    m_lineOpen = true;
}

int runCommandLine(int argc, char** argv, const cli::Request& request,
                   const LaunchOptions& options) {
    switch (request.mode) {
    case cli::Mode::help:
        write(stdout, cli::helpText());
        return cli::updated;
    case cli::Mode::version:
        write(stdout, cli::versionText());
        return cli::updated;
    case cli::Mode::usageError:
        write(stderr, cli::usageErrorText(request.error));
        return cli::usageOrRefused;
    case cli::Mode::window:
    case cli::Mode::list:
    case cli::Mode::update:
        break;
    }

    ignoreBrokenPipes();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvel firmware update utility"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const Services services = launchServices(options);
    CommandLineOutput output(request.verbose, isTerminal(1),
                             request.json && request.mode == cli::Mode::update, utf8Terminal());
    installConsole(&output);

    UpdaterCore core{services};
    if (options.toolSilenceLimit)
        core.updateEngine().setSilenceLimit(*options.toolSilenceLimit);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&core] { endRunForExit(core.updateEngine()); });
    Session session(core, request, output);
    // Started from the event loop, so that its end can leave the loop with its exit code.
    QTimer::singleShot(0, &application, [&session, &output] {
        [](Session& session, CommandLineOutput& output) -> QCoro::Task<> {
            int code = cli::otherFailure;
            try {
                code = co_await session.run();
            } catch (const std::exception& e) {
                output.err(
                    line(QStringLiteral("orvel-updater: %1").arg(QString::fromUtf8(e.what()))));
            }
            QCoreApplication::exit(code);
        }(session, output);
    });
    const int code = QCoreApplication::exec();
    if (session.interruptedBy != 0) {
        output.err(line(QStringLiteral("orvel-updater: interrupted; the update did not finish. Run "
                                       "orvel-updater --update again to update the Orvel.")));
    }
    installConsole(nullptr);
    return code;
}

} // namespace orvel
