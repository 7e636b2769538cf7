// Runs the end-to-end tests: the real utility with the virtual Orvel preloaded, the real
// dfu-util and a local HTTPS host.
#include "e2e_backend.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        m_backend = new orvel::test::E2eBackend(this);
        qmlRegisterSingletonInstance("OrvelE2e", 1, 0, "E2E", m_backend);
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_backend->restart();
    }

private:
    orvel::test::E2eBackend* m_backend = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_e2e, Setup)
#include "tst_e2e.moc"
