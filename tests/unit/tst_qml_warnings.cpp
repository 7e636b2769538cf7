// QML's warnings during a run reach its log: a failing binding (the engine's warning) and a
// view's console.warn / console.error; console.log does not, and nothing does outside a run.
#include "platform/run_log.h"
#include "qml/qml_warnings_log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

namespace {
const QByteArray kView = R"(import QtQml
QtObject {
    property int broken: missing.value
    Component.onCompleted: {
        console.log("a view chats")
        console.warn("a view warns")
        console.error("a view says no")
    }
}
)";

void load(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(kView, QUrl(QStringLiteral("file:///views/Broken.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCoreApplication::processEvents(); // the engine reports its warnings from the event loop
}
} // namespace

class TestQmlWarnings : public QObject {
    Q_OBJECT

private slots:
    void warningsDuringARunAreLogged() {
        QTemporaryDir dir;
        QQmlEngine engine;
        logQmlWarnings(engine);

        runLog().begin(dir.filePath("last-update.log"));
        runLog().append("Preparing");
        load(engine);
        runLog().end();
        const QStringList lines = runLog().text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("Preparing"));
        const auto has = [&](const QString& text) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return line.startsWith(QStringLiteral("QML warning: ")) && line.contains(text);
            });
        };
        QVERIFY2(has(QStringLiteral("Broken.qml:3: ReferenceError: missing is not defined")),
                 qPrintable(lines.join('\n')));
        QVERIFY2(has(QStringLiteral("a view warns")), qPrintable(lines.join('\n')));
        QVERIFY2(has(QStringLiteral("a view says no")), qPrintable(lines.join('\n')));
        QVERIFY2(!has(QStringLiteral("a view chats")), qPrintable(lines.join('\n')));

        // Outside a run the log is left as the run ended it.
        const QString before = runLog().text();
        load(engine);
        QCOMPARE(runLog().text(), before);
    }
};

QTEST_MAIN(TestQmlWarnings)
#include "tst_qml_warnings.moc"
