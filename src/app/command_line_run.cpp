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

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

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

// One device's run among several: its engine over the common services (each run makes a folder
// of its own and takes its device's lock).
struct DeviceRun {
    QString name; // the port, or bootloader@PATH
    PortHandlePtr port;
    std::unique_ptr<UpdateEngine> engine;
    std::optional<UpdateStatus> last; // what its events have told so far
    bool started = false;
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
        QObject::connect(&watch, &DeviceWatch::arrived, &watch, [this](const FoundDevice& device) {
            m_output.out(line(cli::watchLine(device, true)));
        });
        QObject::connect(&watch, &DeviceWatch::departed, &watch, [this](const FoundDevice& device) {
            m_output.out(line(cli::watchLine(device, false)));
        });
        StateRelay stop;
        installQuitSignals(QCoreApplication::instance(), [&stop](int) { emit stop.changed(); });
        watch.start();
        co_await nextChange(stop);
        co_return cli::updated;
    }

    // The devices of --all (every Orvel on a serial port, and with --include-bootloaders every
    // bootloader) or of several --port, in the scan's order; none when one named is not there.
    QCoro::Task<std::optional<std::vector<std::unique_ptr<DeviceRun>>>> devicesToUpdate() {
        co_await m_core.deviceList().findOrvelDevices();
        const PortList ports = *m_core.deviceList().value();
        std::vector<std::unique_ptr<DeviceRun>> runs;
        const auto add = [&](QString name, PortHandlePtr port, std::optional<QString> path) {
            auto run = std::make_unique<DeviceRun>();
            run->name = std::move(name);
            run->port = std::move(port);
            run->engine = std::make_unique<UpdateEngine>(m_core.services());
            run->engine->setDevicePath(std::move(path));
            run->engine->setSideBySide(run->name);
            run->engine->setRunnerKind(QStringLiteral("command line"));
            run->engine->setSilenceLimit(m_core.updateEngine().silenceLimit());
            runs.push_back(std::move(run));
        };
        if (!m_request.all) {
            for (const QString& wanted : m_request.ports) {
                const cli::Target target = cli::chooseTarget(ports, false, resolvePortLink(wanted));
                if (target.kind != cli::Target::port) {
                    m_output.err(line(QStringLiteral("orvel-updater: ") +
                                      cli::portNotFoundText(wanted, ports, false)));
                    co_return std::nullopt;
                }
                if (std::none_of(runs.begin(), runs.end(),
                                 [&](const auto& run) { return run->port == target.handle; }))
                    add(QString::fromLocal8Bit(target.handle->name()), target.handle,
                        target.handle->usbPath());
            }
            co_return runs;
        }
        for (const PortHandlePtr& port : ports)
            add(QString::fromLocal8Bit(port->name()), port, port->usbPath());
        if (m_request.includeBootloaders) {
            // Only a bootloader whose place is known can be pinned, and so told from the others.
            for (const FoundDevice& device : findDevices(m_core.services())) {
                if (device.bootloader && device.usbPath)
                    add(device.key(), nullptr, device.usbPath);
            }
        }
        co_return runs;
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

    // Several devices side by side: one download and check, then one engine each, at most
    // --jobs writing at once, each with its own lock, folder, flashing tool and lines in the log.
    QCoro::Task<int> updateSeveral() {
        std::optional<std::vector<std::unique_ptr<DeviceRun>>> found = co_await devicesToUpdate();
        if (!found)
            co_return cli::noOrvel;
        std::vector<std::unique_ptr<DeviceRun>>& runs = *found;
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
                names.append(printable(run->name));
            m_output.err(cli::severalConfirmationQuestion(names));
            pauseQuitSignals();
            QTextStream input(stdin);
            const QString answer = input.readLine();
            resumeQuitSignals();
            if (!cli::isYes(answer)) {
                m_output.err(line(QStringLiteral("Not updated.")));
                co_return cli::usageOrRefused;
            }
        }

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

        QStringList names;
        for (const auto& run : runs)
            names.append(run->name);
        m_output.setConsoleDevices(QString(), names);
        QObject context;
        QList<UpdateEngine*> engines;
        for (const auto& run : runs) {
            DeviceRun* each = run.get();
            engines.append(each->engine.get());
            each->engine->setFirmwareFile(firmware->first, firmware->second, shown);
            each->engine->watch(&context, [this, each] {
                const UpdateStatus now = *each->engine->value();
                if (m_output.json()) {
                    for (const QByteArray& event :
                         cli::statusEvents(each->name, each->last ? &*each->last : nullptr, now))
                        m_output.event(event);
                }
                each->last = now;
                m_output.progress(each->name, now);
            });
        }
        StateRelay finished;
        int interrupted = 0;
        const auto summarize = [&] {
            m_output.endProgress();
            QList<int> codes;
            for (const auto& run : runs) {
                if (!run->started || run->code < 0) {
                    // Its turn never came, or it was ended with the utility.
                    run->code = cli::interruptedBase + interrupted;
                    m_output.err(
                        line(printable(run->name) + QStringLiteral(": not updated (interrupted)")));
                } else {
                    m_output.err(line(
                        cli::summaryLine(printable(run->name), run->code, *run->engine->value())));
                }
                if (m_output.json())
                    m_output.event(cli::resultEvent(run->name, run->code, *run->engine->value()));
                codes.append(run->code);
            }
            return cli::combinedExitCode(codes);
        };
        // A signal while devices are written waits for every started run to end (each goes on to
        // write rather than stay in its bootloader), and starts no new one; otherwise it ends the
        // utility at once, every running tool first.
        QuitPolicy policy(engines, isTerminal(0),
                          {
                              .quitNow =
                                  [&](int signal) {
                                      interrupted = signal;
                                      interruptedBy = signal;
                                      summarize();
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
        const std::function<void(int)> before =
            std::exchange(m_onSignal, [&policy, &interrupted](int signal) {
                if (!interrupted)
                    interrupted = signal;
                policy.onSignal(signal);
            });
        const auto restore = qScopeGuard([&] { m_onSignal = before; });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context,
                         [&runs] {
                             for (const auto& run : runs)
                                 endRunForExit(*run->engine);
                         });

        const size_t cap = m_request.jobs > 0 ? size_t(m_request.jobs) : runs.size();
        size_t started = 0;
        // Counted afresh at each wake-up: two runs that end before the session wakes give one.
        const auto running = [&] {
            return size_t(std::count_if(runs.begin(), runs.end(), [](const auto& run) {
                return run->started && run->code < 0;
            }));
        };
        const auto startNext = [&] {
            DeviceRun* run = runs[started++].get();
            run->started = true;
            startDetached([](DeviceRun* run, StateRelay* finished) -> QCoro::Task<> {
                co_await run->engine->updateOrvelDevice(
                    run->port,
                    run->port ? UpdateEngine::Start::plain : UpdateEngine::Start::fromBootloader);
                run->code = cli::exitCodeFor(*run->engine->value());
                emit finished->changed();
            }(run, &finished));
        };
        for (;;) {
            while (started < runs.size() && running() < cap && !policy.isWaiting())
                startNext();
            if (running() == 0)
                break;
            co_await nextChange(finished);
        }
        const int code = summarize();
        co_return interrupted&& started < runs.size() ? cli::interruptedBase + interrupted : code;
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
        m_onSignal = [&policy](int signal) { policy.onSignal(signal); };
        installQuitSignals(QCoreApplication::instance(),
                           [this](int signal) { m_onSignal(signal); });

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
        const QString device = target.handle ? QString::fromLocal8Bit(target.handle->name())
                                             : QStringLiteral("bootloader");
        m_output.setConsoleDevices(device, {});
        auto shown = std::make_shared<std::optional<UpdateStatus>>();
        engine.watch(&context, [this, &engine, device, shown] {
            if (m_output.json()) {
                for (const QByteArray& event :
                     cli::statusEvents(device, *shown ? &**shown : nullptr, *engine.value()))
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
    // Where a quit signal goes: the policy of the run, or of the runs side by side.
    std::function<void(int)> m_onSignal;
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
    clearLine();
    clearBlock();
    write(stderr, line(text));
    redraw();
    redrawBlock();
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
    const QString text = cli::progressLine(status, m_terminal);
    if (text.isEmpty() || m_shownFor.value(device) == text)
        return;
    if (!m_shownFor.contains(device))
        m_devices.append(device);
    m_shownFor.insert(device, text);
    if (!m_terminal) {
        write(stdout, line(printable(device) + QStringLiteral(": ") + text));
        return;
    }
    clearBlock();
    redrawBlock();
}

void CommandLineOutput::clearBlock() {
    // Up to the block's first line, and everything from there down goes.
    if (m_blockLines > 0)
        write(stdout, QStringLiteral("\033[%1A\r\033[J").arg(m_blockLines));
    m_blockLines = 0;
}

void CommandLineOutput::redrawBlock() {
    if (!m_terminal || m_devices.isEmpty())
        return;
    QString block;
    for (const QString& device : std::as_const(m_devices))
        block +=
            printable(device) + QStringLiteral(": ") + m_shownFor.value(device) + QLatin1Char('\n');
    write(stdout, block);
    m_blockLines = int(m_devices.size());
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
    // The devices' last lines stay on the screen, above what follows.
    m_blockLines = 0;
    m_devices.clear();
    m_shownFor.clear();
}

void CommandLineOutput::out(const QString& text) {
    // With --json, standard output carries JSON alone.
    above(m_json ? stderr : stdout, text);
}

void CommandLineOutput::err(const QString& text) {
    above(stderr, text);
}

void CommandLineOutput::above(FILE* stream, const QString& text) {
    // The devices' lines move down below the text, and go on being redrawn there.
    if (m_blockLines > 0) {
        clearBlock();
        write(stream, text);
        redrawBlock();
        return;
    }
    endProgress();
    write(stream, text);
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
    CommandLineOutput output(request.verbose, isTerminal(1),
                             request.json && request.mode == cli::Mode::update);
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
