/*
 * Feeds QML trouble into the run log by two routes, the engine's warnings signal and a
 * process-wide message handler, which meet in one helper that drops the text while no run is
 * recording.
 */
#include "qml/qml_warnings_log.h"

#include "core/console_lines.h"
#include "platform/run_log.h"

#include <QQmlEngine>
#include <QQmlError>
#include <cstdio>
#include <cstdlib>

namespace orvel {

namespace {
// Null until qInstallMessageHandler returns; a message in that gap takes the stderr branch of
// fromViews.
QtMessageHandler g_previous = nullptr;

void keepIfRecording(const QString& text) {
    if (runLog().isRecording())
        runLog().append(lines::qmlWarning(text));
}

void fromViews(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The engine's own warnings come through its signal (below); here the views' console.
    const QLatin1String category(context.category ? context.category : "");
    // QtInfoMsg has the highest number in its enum, so levels are excluded by name, not by order.
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (category == QLatin1String("qml") || category == QLatin1String("js"))) {
        const QString where =
            context.file
                ? QStringLiteral("%1:%2: ").arg(QString::fromUtf8(context.file)).arg(context.line)
                : QString();
        keepIfRecording(where + message);
    }
    if (g_previous) {
        g_previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        if (type == QtFatalMsg)
            std::abort();
    }
}
} // namespace

void logQmlWarnings(QQmlEngine& engine) {
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            keepIfRecording(warning.toString());
    });
    // Installed once for all engines: a second install would store fromViews as its own
    // predecessor, and it would call itself without end.
    static const bool installed = [] {
        g_previous = qInstallMessageHandler(fromViews);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace orvel
