#include "app/application.h"

#include "app/command_line.h"
#include "app/command_line_run.h"
#include "app/launch.h"
#include "app/wiring.h"
#include "core/web_host.h"
#include "platform/run_lock.h"
#include "platform/tls.h"

#include <QSslCertificate>
#include <cstdio>

namespace orvel {

Services launchServices(const LaunchOptions& options) {
    Services services = productionServices();
    if (options.clock)
        services.clock = options.clock;
    if (options.rescanDevices)
        services.deviceEvents = nullptr;
    if (!options.runLockDirectory.isEmpty()) {
        static std::optional<FileRunLocks> runLocks;
        runLocks.emplace(options.runLockDirectory);
        services.runLocks = &*runLocks;
    }
    if (!options.webAuthorityOverride.isEmpty())
        webhost::overrideAuthorityForTesting(options.webAuthorityOverride);
    if (!options.extraCaFile.isEmpty())
        addTrustedCaCertificates(QSslCertificate::fromPath(options.extraCaFile));
    return services;
}

int runApplication(int argc, char** argv, WindowEntry window, const LaunchOptions& options) {
    // Decided before any application object: the command line runs without a display, in a
    // QCoreApplication, and never loads QtGui.
    QList<QByteArray> rawArguments;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        rawArguments.append(QByteArray(argv[i]));
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const cli::Request request = cli::parseArguments(rawArguments);
    if (request.mode != cli::Mode::window)
        return runCommandLine(argc, argv, request, options);
    // Qt would abort (SIGABRT) with advice to reinstall; a prompt without a display needs ours.
    if (!cli::hasDisplay(arguments, qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                         qgetenv("QT_QPA_PLATFORM"))) {
        std::fprintf(stderr, "%s\n", qPrintable(cli::noDisplayText()));
        return cli::usageOrRefused;
    }
    // The command line's module has no window; the executable loads the window's for these
    // arguments, so only a module loaded by something else gets here.
    if (!window) {
        std::fprintf(stderr, "%s\n",
                     launch::windowUnavailableText("this module has no window").c_str());
        return cli::otherFailure;
    }
    return window(argc, argv, options);
}

} // namespace orvel
