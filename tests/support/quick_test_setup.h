// The set-up shared by the Qt Quick test runners: a backend object that the QML tests script,
// registered as a singleton, restarted with fresh holders for each test file's engine.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QQmlEngine;

namespace orvel {
class UpdaterCore;
}

namespace orvel::test {

// A file's permission bits in octal ("600"), not following a symlink; empty when it is missing.
QString fileMode(const QString& path);

// Puts every part of the core back to its start value (the views keep watching the same
// holders): no ports, no selection, the initial status and release notes.
void resetCore(UpdaterCore& core);

class QuickTestBackend : public QObject {
    Q_OBJECT
    // The maker's web host this build was made for: expected addresses follow the build
    // setting, so the tests pass for the maker's own build too.
    Q_PROPERTY(QString webHost READ webHost CONSTANT)
    // True when a run is meant to refresh docs/screenshots (ORVEL_SCREENSHOTS is set).
    Q_PROPERTY(bool screenshotsWanted READ screenshotsWanted CONSTANT)

public:
    using QObject::QObject;
    QString webHost() const;
    // Fresh holders (and whatever else the backend keeps) for a new QML engine.
    virtual void restart() = 0;
    // Where a test writes a screenshot: docs/screenshots when ORVEL_SCREENSHOTS is set,
    // otherwise the build tree.
    // A name may hold a folder ("pages/home"), which is made when missing.
    Q_INVOKABLE QString screenshotPath(const QString& name) const;
    bool screenshotsWanted() const { return qEnvironmentVariableIsSet("ORVEL_SCREENSHOTS"); }
};

class QuickTestSetup : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<QuickTestBackend*(QObject* parent)>;
    // The backend is registered as `name` in the QML module `uri`.
    QuickTestSetup(const char* uri, const char* name, Factory factory);

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);

private:
    const char* m_uri;
    const char* m_name;
    Factory m_factory;
    QuickTestBackend* m_backend = nullptr;
};

} // namespace orvel::test
