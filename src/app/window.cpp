#include "app/window.h"

#include "app/accessibility.h"
#include "app/desktop_url_opener.h"
#include "app/lean_start.h"
#include "app/window_placement.h"
#include "app/wiring.h"
#include "core/console_lines.h"
#include "core/exit_guard.h"
#include "core/updater_core.h"
#include "qml/qml_warnings_log.h"

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSessionManager>
#include <QtQml/qqmlextensionplugin.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

namespace orvel {

int runWindow(int argc, char** argv, const LaunchOptions& options) {
    ignoreBrokenPipes();

    // Qt Quick would make a 2048×1024 texture atlas for our one small image, the logo: 8 MiB
    // of memory for a window that shows little else. A 512×512 atlas holds what we draw.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") &&
        !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvel firmware update utility"));
    // The window's version line reads it: the one version, CMake's.
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    // Ties the window to the desktop entry, e.g. for its icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("uk.co.brindle.OrvelUpdater"));
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto")));
    preferPlainIconFont();
    preferSoftwareRendererOnSoftwareGl();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow::setDefaultAlphaBuffer(false);
    installAccessibility();

    Services services = launchServices(options);
    // Only the window opens links (the error pages' driver package).
    registerPlatformServices({desktopUrlOpenerRegistration(services)});

    UpdaterCore core{services};
    // A signal ends the utility at once until the flashing tool writes; then the window says so
    // and closes once the write is over. The signals leave the event loop with exit(): quit()
    // would first ask the window, which keeps itself open during an update.
    auto* quitPolicy = new QuitPolicy(core.updateEngine(), ::isatty(2) == 1,
                                      {
                                          .quitNow = [](int) { QCoreApplication::exit(0); },
                                          .quitAfterRun = [] { QCoreApplication::exit(0); },
                                          .tell = [](const QString& text) { printLine(text); },
                                      },
                                      &application);
    installQuitSignals(&application, [quitPolicy](int signal) { quitPolicy->onSignal(signal); });
    QObject::connect(
        &application, &QGuiApplication::commitDataRequest, &application,
        [](QSessionManager&) { markSessionEnding(); }, Qt::DirectConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&core] { endRunForExit(core.updateEngine()); });
    QQmlApplicationEngine engine;
    logQmlWarnings(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvel/Main.qml")));
    // Sized for the screen it opens on before it is first shown, so it never hangs off a small
    // or highly scaled screen.
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0))) {
        const QScreen* screen =
            window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        const WindowPlacement placement =
            placeWindow(screen ? screen->availableGeometry() : QRect());
        window->setMinimumSize(placement.minimum);
        window->setGeometry(placement.geometry);
        window->show();
    }
    return QGuiApplication::exec();
}

} // namespace orvel
