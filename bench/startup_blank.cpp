// The floor for start-up: the least a Qt Quick program can do to show a window of the
// utility's size, loaded the way the utility loads its own (a compiled QML module from the
// resources), with the first-frame probe linked in.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // "--text": the window with one box and one line of text, for the start-up profile.
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    engine.load(QUrl(text ? QStringLiteral("qrc:/qt/qml/BenchBlank/blank/TextWindow.qml")
                          : QStringLiteral("qrc:/qt/qml/BenchBlank/blank/BlankWindow.qml")));
    return QGuiApplication::exec();
}
