// The floor for start-up: the least a Qt Quick program can do to show a window of the
// utility's size, loaded the way the utility loads its own (a compiled QML module from the
// resources), with the first-frame probe linked in ("--no-probe" switches it off, for the
// figure watched from outside the process, where the utility carries no probe either).
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include "bench_clock.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    // The same marks as the utility's start prints, where this window has the same steps.
    bool probe = true;
    for (int i = 1; i < argc; ++i)
        probe = probe && std::strcmp(argv[i], "--no-probe") != 0;
    const auto mark = [probe](const char* name) {
        if (probe)
            std::printf("mark %s %lld\n", name, orvel::bench::monotonicNs());
    };
    mark("engine");
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // "--text": the window with one box and one line of text, the floor of the first frame.
    bool text = false;
    for (int i = 1; i < argc; ++i)
        text = text || std::strcmp(argv[i], "--text") == 0;
    mark("load");
    engine.load(QUrl(text ? QStringLiteral("qrc:/qt/qml/BenchBlank/blank/TextWindow.qml")
                          : QStringLiteral("qrc:/qt/qml/BenchBlank/blank/BlankWindow.qml")));
    mark("event-loop");
    return QGuiApplication::exec();
}
