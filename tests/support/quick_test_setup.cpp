/*
 * Brings a Qt Quick test run up in two steps: once the application exists, the factory makes the
 * backend and it is registered as a QML singleton, then an engine gets the resource import path
 * and that same backend is restarted. applicationAvailable() must therefore run before
 * qmlEngineAvailable(), which uses m_backend unchecked. Beside it stand helpers that the test
 * backends can call on files and on a shared core.
 */
#include "quick_test_setup.h"

#include "app/lean_start.h"
#include "core/updater_core.h"
#include "core/web_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <sys/stat.h>

// The views' modules are linked statically into every runner.
Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

namespace orvel::test {

QString QuickTestBackend::screenshotPath(const QString& name) const {
    // Only the variable's presence counts, as in screenshotsWanted(): set but empty still selects
    // SCREENSHOT_DIR.
    const QString dir = qEnvironmentVariableIsSet("ORVEL_SCREENSHOTS")
                            ? QStringLiteral(SCREENSHOT_DIR)
                            : QDir::currentPath() + QStringLiteral("/screenshots");
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QString QuickTestBackend::webHost() const {
    return webhost::host();
}
QString fileMode(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mask drops the file type bits but keeps setuid, setgid and sticky: a regular file's
    // 0100600 gives "600".
    return QString::number(info.st_mode & 07777, 8);
}

void resetCore(UpdaterCore& core) {
    // An empty list, not a null pointer, stands for no ports.
    core.deviceList().setValue(std::make_shared<const PortList>());
    core.selectedPort().setValue(nullptr);
    core.updateEngine().resetErrors();
    core.updateEngine().setFirmwareFile(QString());
    core.releaseNotes().setValue(std::make_shared<const QString>(kInitialReleaseNotes));
}

QuickTestSetup::QuickTestSetup(const char* uri, const char* name, Factory factory)
    : m_uri(uri), m_name(name), m_factory(std::move(factory)) {}

void QuickTestSetup::applicationAvailable() {
    // The views are drawn by the renderer the utility itself chooses on this display.
    preferSoftwareRendererOnSoftwareGl();
    // As the utility sets it: the version line reads it.
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    m_backend = m_factory(this);
    qmlRegisterSingletonInstance(m_uri, 1, 0, m_name, m_backend);
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_backend->restart();
}

} // namespace orvel::test
