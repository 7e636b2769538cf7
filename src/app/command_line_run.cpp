#include "app/command_line_run.h"

#include "core/console_lines.h"
#include "core/device_list.h"
#include "core/exit_guard.h"
#include "core/local_firmware.h"
#include "core/printable.h"
#include "core/updater_core.h"
#include "platform/failures.h"
#include "platform/run_log.h"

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

        DeviceList& devices = m_core.deviceList();
        const bool bootloader = co_await devices.findOrvelDevices() == ScanResult::Bootloader;
        const PortList ports = *devices.value();
        const cli::Target target = cli::chooseTarget(ports, bootloader, m_request.port);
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
        engine.watch(&context, [this, &engine] { m_output.progress(*engine.value()); });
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

void CommandLineOutput::endProgress() {
    if (m_lineOpen)
        write(stdout, QStringLiteral("\n"));
    m_lineOpen = false;
    m_shown.clear();
}

void CommandLineOutput::out(const QString& text) {
    endProgress();
    write(stdout, text);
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
    CommandLineOutput output(request.verbose, isTerminal(1));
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
