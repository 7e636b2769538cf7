#include "app/window.h"

#include "app/accessibility.h"
#include "app/desktop_url_opener.h"
#include "app/launch.h"
#include "app/lean_start.h"
#include "app/window_placement.h"
#include "app/wiring.h"
#include "core/console_lines.h"
#include "core/exit_guard.h"
#include "core/updater_core.h"
#include "platform/run_log.h"
#include "platform/startup_marks.h"
#include "qml/qml_warnings_log.h"

#include <cstdio>
#include <cstdlib>

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

namespace orvel {

namespace {

// Qt ends the process (qFatal, then SIGABRT) when its platform plugin cannot be loaded or
// started, after warnings that advise reinstalling the application. While the application
// object is made, its messages are held: a fatal one becomes one line of ours and the "any
// other failure" code; the others are passed on once the application stands.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> g_startMessages;
QString g_platformNamed;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    static const QRegularExpression named(QStringLiteral("platform plugin \"([^\"]*)\""));
    if (const QRegularExpressionMatch match = named.match(text); match.hasMatch())
        g_platformNamed = match.captured(1);
    if (type == QtFatalMsg) {
        const QString name =
            !g_platformNamed.isEmpty() ? g_platformNamed : qEnvironmentVariable("QT_QPA_PLATFORM");
        std::fprintf(stderr, "%s\n", launch::platformUnavailableText(name.toStdString()).c_str());
        std::_Exit(launch::kOtherFailure);
    }
    g_startMessages.append({type, QByteArray(context.category ? context.category : ""), text});
}

void passStartMessagesOn() {
    for (const HeldMessage& message : std::as_const(g_startMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    g_startMessages.clear();
}

// The session's end reaches the utility as a request to quit: the session manager's "die",
// which follows a logout's request to save, is a Quit event to the application. That request,
// and only that, closes the window without the question and leaves a running tool to finish.
// A logout that is cancelled sends none, so the owner's later close asks as before. (The save
// request itself says nothing: it comes for a logout that may still be cancelled.)
class SessionEndWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit ||
            isSessionEnding())
            return false;
        setSessionEnding(true);
        watched->event(event);
        // A window that kept itself open refused it: the session goes on.
        if (!event->isAccepted())
            setSessionEnding(false);
        return true;
    }
};

} // namespace

int runWindow(int argc, char** argv, const LaunchOptions& options) {
    ignoreBrokenPipes();

    // Qt Quick would make a 2048×1024 texture atlas for our one small image, the logo: 8 MiB
    // of memory for a window that shows little else. A 512×512 atlas holds what we draw.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") &&
        !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    const QtMessageHandler before = qInstallMessageHandler(holdStartMessage);
    QGuiApplication application(argc, argv);
    qInstallMessageHandler(before);
    passStartMessagesOn();
    QGuiApplication::setApplicationName(QStringLiteral("Orvel firmware update utility"));
    // The window's version line reads it: the one version, CMake's.
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    // Ties the window to the desktop entry, e.g. for its icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("uk.co.brindle.OrvelUpdater"));
    markStartup("fonts");
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto")));
    preferPlainIconFont();
    markStartup("renderer");
    preferSoftwareRendererOnSoftwareGl();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow::setDefaultAlphaBuffer(false);
    installAccessibility();

    markStartup("services");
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
    application.installEventFilter(new SessionEndWatch(&application));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&core] {
        // As after a crash: the tool finishes the write and holds the lock until then; cutting
        // it would leave the Orvel erased and half written.
        if (isSessionEnding() && core.updateEngine().isWriting()) {
            printLine(lines::sessionEndLeavesTool());
            runLog().end();
            return;
        }
        endRunForExit(core.updateEngine());
    });
    markStartup("engine");
    QQmlApplicationEngine engine;
    logQmlWarnings(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    markStartup("load");
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Orvel/Main.qml")));
    markStartup("show");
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
    markStartup("event-loop");
    return QGuiApplication::exec();
}

} // namespace orvel
