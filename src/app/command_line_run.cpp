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
#include "core/update_engine.h"

#include <QCoroSignal>
#include <QDir>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace orvel {

namespace {
void write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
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

// A folder of its own for one device's run of --update --all, so that runs side by side never
// share a firmware file: a mkdtemp name, mode 0700, removed with the run. The flashing tool (the
// same bytes for every run) is written where the utility's own lookup says.
// The one update lock of an --update --all, taken once for all its devices: each device's run
// gets a share of it (its tool inherits it too), so that they do not refuse one another while
// any other update stays locked out.
class SharedRunLocks final : public RunLocks {
public:
    explicit SharedRunLocks(HeldRunLock& held) : m_held(held) {}
    RunLockResult take(const QString&) override { return std::make_unique<Share>(m_held); }

private:
    struct Share final : HeldRunLock {
        explicit Share(HeldRunLock& held) : held(held) {}
        int descriptor() const override { return held.descriptor(); }
        void recordTool(qint64 pid) override { held.recordTool(pid); }
        HeldRunLock& held;
    };
    HeldRunLock& m_held;
};

// One device's run of --update --all: its engine over the common services (each run makes a
// folder of its own), with a share of the one lock.
struct DeviceRun {
    QString name; // the port, or bootloader@PATH
    PortHandlePtr port;
    Services services;
    std::unique_ptr<UpdateEngine> engine;
    std::optional<UpdateStatus> last; // what its events have told so far
    int code = -1;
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
        if (m_request.mode == cli::Mode::list)
            co_return co_await list();
        co_return co_await update();
    }

    // The signal that ended the run, or 0.
    int interruptedBy = 0;

private:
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
        if (!ports.isEmpty())
            co_return cli::updated;
        if (result == ScanResult::Bootloader) {
            m_output.out(line(cli::bootloaderLine()));
            co_return cli::updated;
        }
        m_output.out(line(cli::noOrvelFound()));
        co_return cli::noOrvel;
    }

    // Until Ctrl+C (or SIGTERM, SIGHUP): the way a watch is meant to end, so it ends with 0.
    QCoro::Task<int> watch() {
        DeviceWatch watch(m_core.services());
        QObject::connect(&watch, &DeviceWatch::arrived, &watch,
                         [this](const FoundDevice& device) { m_output.out(line(cli::watchLine(device, true))); });
        QObject::connect(&watch, &DeviceWatch::departed, &watch,
                         [this](const FoundDevice& device) { m_output.out(line(cli::watchLine(device, false))); });
        StateRelay stop;
        installQuitSignals(QCoreApplication::instance(), [&stop](int) { emit stop.changed(); });
        watch.start();
        co_await qCoro(&stop, &StateRelay::changed);
        co_return cli::updated;
    }

    // Every Orvel on a serial port (and, when asked, every bootloader), one engine each, at most
    // --jobs writing at once.
    QCoro::Task<int> updateAll(const QString& firmware) {
        RunLockResult taken = require(m_core.services().runLocks, "update lock").take(QStringLiteral("command line"));
        if (const auto* holder = std::get_if<RunLockHolder>(&taken)) {
            m_output.err(line(cli::failureText(UpdateStatus(UpdateError::busy(holder->describe()), kNoProgress, std::nullopt))));
            co_return cli::busy;
        }
        SharedRunLocks shared(*std::get<std::unique_ptr<HeldRunLock>>(taken));
        co_await m_core.deviceList().findOrvelDevices();
        std::vector<std::unique_ptr<DeviceRun>> runs;
        const auto add = [&](QString name, PortHandlePtr port, std::optional<QString> path) {
            auto run = std::make_unique<DeviceRun>();
            run->name = std::move(name);
            run->port = std::move(port);
            run->services = m_core.services();
            run->services.runLocks = &shared;
            run->engine = std::make_unique<UpdateEngine>(run->services);
            run->engine->setDevicePath(std::move(path));
            run->engine->setFirmwareFile(firmware);
            runs.push_back(std::move(run));
        };
        for (const PortHandlePtr& port : *m_core.deviceList().value())
            add(QString::fromLocal8Bit(port->name()), port, port->usbPath());
        if (m_request.includeBootloaders) {
            for (const FoundDevice& device : findDevices(m_core.services())) {
                if (device.bootloader && device.usbPath)
                    add(device.key(), nullptr, device.usbPath);
            }
        }
        if (runs.empty()) {
            m_output.err(line(QStringLiteral("orvel-updater: ") + cli::noOrvelFound()));
            co_return cli::noOrvel;
        }
        if (!m_request.yes) {
            if (!isTerminal(0)) {
                m_output.err(cli::notATerminalText());
                co_return cli::usageOrRefused;
            }
            QStringList names;
            for (const auto& run : runs)
                names.append(run->name);
            m_output.err(QStringLiteral("Update %1 devices (%2)? [y/N] ").arg(runs.size()).arg(names.join(QStringLiteral(", "))));
            QTextStream input(stdin);
            if (!cli::isYes(input.readLine())) {
                m_output.err(line(QStringLiteral("Not updated.")));
                co_return cli::usageOrRefused;
            }
        }

        QObject context;
        for (const auto& run : runs) {
            DeviceRun* each = run.get();
            each->engine->watch(&context, [this, each] {
                const UpdateStatus now = *each->engine->value();
                if (m_output.json()) {
                    for (const QByteArray& event : cli::statusEvents(each->name, each->last ? &*each->last : nullptr, now))
                        m_output.event(event);
                }
                each->last = now;
                m_output.progress(each->name, now);
            });
        }
        // Whatever ends the utility ends every running tool first.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context, [&runs] {
            for (const auto& run : runs)
                endRunForExit(*run->engine);
        });
        StateRelay finished;
        const size_t cap = m_request.jobs > 0 ? size_t(m_request.jobs) : runs.size();
        size_t started = 0, done = 0;
        const auto startNext = [&] {
            DeviceRun* run = runs[started++].get();
            startDetached([](DeviceRun* run, StateRelay* finished) -> QCoro::Task<> {
                co_await run->engine->updateOrvelDevice(run->port);
                run->code = cli::exitCodeFor(*run->engine->value());
                emit finished->changed();
            }(run, &finished));
        };
        while (started < runs.size() && started < cap)
            startNext();
        while (done < runs.size()) {
            co_await qCoro(&finished, &StateRelay::changed);
            ++done;
            if (started < runs.size())
                startNext();
        }

        QList<int> codes;
        for (const auto& run : runs) {
            codes.append(run->code);
            if (m_output.json())
                m_output.event(cli::resultEvent(run->name, run->code, *run->engine->value()));
            m_output.err(line(cli::summaryLine(run->name, run->code, *run->engine->value())));
        }
        co_return cli::combinedExitCode(codes);
    }

    QCoro::Task<int> update() {
        UpdateEngine& engine = m_core.updateEngine();
        engine.setRunnerKind(QStringLiteral("command line"));
        // From here on, a signal ends the utility at once (a wait for a firmware file that is a
        // pipe yet to be written, the scan, the download) until the write starts; then it
        // waits for the write, and the run ends with its own outcome.
        QuitPolicy policy(engine, isTerminal(0),
                          {
                              .quitNow =
                                  [this](int signal) {
                                      interruptedBy = signal;
                                      QCoreApplication::exit(cli::interruptedBase + signal);
                                  },
                              .quitAfterRun = [] {},
                              .tell =
                                  [this](const QString& text) {
                                      printLine(text);
                                      if (!m_request.verbose)
                                          m_output.err(line(text));
                                  },
                          });
        installQuitSignals(QCoreApplication::instance(),
                           [&policy](int signal) { policy.onSignal(signal); });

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
            if (refusal) {
                m_output.err(
                    line(QStringLiteral("orvel-updater: Firmware file refused: %1").arg(*refusal)));
                co_return cli::firmwareUnavailable;
            }
            if (!m_firmwareCopy->flush())
                throw SaveError(cli::otherFailure, m_copyDirectory, m_firmwareCopy->errorString());
        }

        if (m_request.all)
            co_return co_await updateAll(m_firmwareCopy ? m_firmwareCopy->fileName() : QString());
        DeviceList& devices = m_core.deviceList();
        const bool bootloader = co_await devices.findOrvelDevices() == ScanResult::Bootloader;
        const PortList ports = *devices.value();
        // Links such as /dev/serial/by-id/… name the port they lead to.
        const cli::Target target = cli::chooseTarget(
            ports, bootloader, m_request.port.isEmpty() ? QString() : resolvePortLink(m_request.port));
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
                m_output.err(line(QStringLiteral("orvel-updater: ") + cli::severalBootloadersText(choice.paths)));
                co_return cli::usageOrRefused;
            }
        }

        if (!m_request.yes) {
            if (!isTerminal(0)) {
                m_output.err(cli::notATerminalText());
                co_return cli::usageOrRefused;
            }
            // Nothing else runs meanwhile: the scan is over and the device not yet touched.
            // Ctrl+C at the question ends the utility at once, as at any prompt.
            m_output.err(cli::confirmationQuestion(target));
            pauseQuitSignals();
            QTextStream input(stdin);
            const QString answer = input.readLine();
            resumeQuitSignals();
            if (!cli::isYes(answer)) {
                m_output.err(line(QStringLiteral("Not updated.")));
                co_return cli::usageOrRefused;
            }
        }

        if (m_firmwareCopy)
            engine.setFirmwareFile(m_firmwareCopy->fileName(), std::nullopt,
                                   shownSource(m_request.firmware));
        QObject context;
        const QString device = target.handle ? QString::fromLocal8Bit(target.handle->name()) : QStringLiteral("bootloader");
        auto shown = std::make_shared<std::optional<UpdateStatus>>();
        engine.watch(&context, [this, &engine, device, shown] {
            if (m_output.json()) {
                for (const QByteArray& event : cli::statusEvents(device, *shown ? &**shown : nullptr, *engine.value()))
                    m_output.event(event);
                *shown = *engine.value();
            }
            m_output.progress(*engine.value());
        });
        // The window's hint for a tool gone quiet, with what to do about it here.
        QObject::connect(&engine, &UpdateEngine::toolSilentChanged, &context, [this, &engine] {
            if (engine.isToolSilent())
                m_output.err(line(cli::toolSilentText()));
        });

        m_output.progress(*engine.value());
        co_await engine.updateOrvelDevice(target.handle, target.kind == cli::Target::bootloader
                                                             ? UpdateEngine::Start::fromBootloader
                                                             : UpdateEngine::Start::plain);

        const UpdateStatus status = *engine.value();
        m_output.endProgress();
        const int code = cli::exitCodeFor(status);
        if (m_output.json())
            m_output.event(cli::resultEvent(device, code, status));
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
};
} // namespace

void CommandLineOutput::print(const QString& text) {
    if (!m_verbose)
        return;
    clearLine();
    write(stderr, line(text));
    redraw();
}

void CommandLineOutput::progress(const UpdateStatus& status) {
    if (m_json)
        return;
    const QString text = cli::progressLine(status, m_terminal);
    if (text.isEmpty() || text == m_shown)
        return;
    m_shown = text;
    if (m_terminal) {
        clearLine();
        redraw();
    } else {
        write(stdout, line(text));
    }
}

void CommandLineOutput::progress(const QString& device, const UpdateStatus& status) {
    if (m_json)
        return;
    const QString text = cli::progressLine(status, false);
    if (text.isEmpty() || m_shownFor.value(device) == text)
        return;
    m_shownFor.insert(device, text);
    write(stdout, line(device + QStringLiteral(": ") + text));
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

void CommandLineOutput::out(const QString& text) {
    endProgress();
    // With --json, standard output carries JSON alone.
    write(m_json ? stderr : stdout, text);
}

void CommandLineOutput::err(const QString& text) {
    endProgress();
    write(stderr, text);
}

void CommandLineOutput::clearLine() {
    if (m_lineOpen)
        write(stdout, QStringLiteral("\r\033[K"));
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
    CommandLineOutput output(request.verbose, isTerminal(1), request.json && request.mode == cli::Mode::update);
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
