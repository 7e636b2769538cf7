// Runs the QML tests of the views against the real holders, with the seams faked.
#include "test_backend.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        m_backend = new orvel::test::TestBackend(this);
        qmlRegisterSingletonInstance("OrvelTest", 1, 0, "TestBackend", m_backend);
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_backend->restart();
    }

private:
    orvel::test::TestBackend* m_backend = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_ui, Setup)
#include "tst_ui.moc"
