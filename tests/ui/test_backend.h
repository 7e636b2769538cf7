// What the QML tests script: the fakes behind the seams, the holders' values, the console.
#pragma once

#include "core/updater_core.h"
#include "fakes.h"
#include "quick_test_setup.h"
#include "test_host.h"

#include <QObject>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

namespace orvel::test {

class TestBackend : public QuickTestBackend {
    Q_OBJECT
    Q_PROPERTY(QStringList consoleLines READ consoleLines)
    Q_PROPERTY(QStringList openedUrls READ openedUrls)
    Q_PROPERTY(QString tempDir READ tempDir CONSTANT)
    Q_PROPERTY(QStringList serialCalls READ serialCalls)

public:
    explicit TestBackend(QObject* parent = nullptr);
    ~TestBackend() override;

    // A fresh core and fresh fakes for each QML test file (each gets its own engine).
    void restart() override;

    // Ports as [{name, product, manufacturer, serial, path}] (missing keys: the port lacks the
    // string; path: its USB port path, none when missing).
    Q_INVOKABLE void setPorts(const QVariantList& ports);
    // Listing the serial ports fails with this errno (0: it lists).
    Q_INVOKABLE void setListErrno(int code);
    // The Orvel's port in that form, from the fixture the C++ tests share (orvelSerialPort);
    // serial undefined or null: the device gives no serial number.
    Q_INVOKABLE QVariantMap orvelPort(const QString& name, const QVariant& serial) const;
    // USB listings, one per probe, the last repeating: [["0483:df11", ...], ...]; a device at
    // a USB port path as "0483:df11@2-1".
    Q_INVOKABLE void setUsbListings(const QVariantList& listings);
    // "complete", "notFound", "failed" or "cannotSave".
    Q_INVOKABLE void setDownload(const QString& status);
    // The flashing tool: a shell script's body.
    Q_INVOKABLE void setTool(const QString& script);
    // type: an ErrorType; stage: a Stage, or undefined for a status without one.
    Q_INVOKABLE void setStatus(qint64 code, int type, double progress, const QVariant& stage);
    // A failure that names the directory where the update could not be saved.
    Q_INVOKABLE void setCannotSave(const QString& directory);
    // Another process holds the update lock (as the command line would), until reset().
    Q_INVOKABLE void holdUpdateLock();
    // The wait for the silent-tool hint, in milliseconds (the product waits 30 s).
    Q_INVOKABLE void setSilenceLimit(int ms);
    // The serial port's open fails with this errno (0: it opens).
    Q_INVOKABLE void setOpenErrno(int code);
    Q_INVOKABLE QString clipboardText() const;
    // The run log file and its permission bits (octal text, e.g. "600"); empty when missing.
    Q_INVOKABLE QString runLogFileText() const;
    Q_INVOKABLE QString runLogFileMode() const;
    Q_INVOKABLE void clearConsole();
    Q_INVOKABLE int usbProbes() const { return m_fakes->usb.lists; }
    Q_INVOKABLE int downloads() const { return m_fakes->downloader.downloads; }
    // A firmware file in the test's folder: "orvel" (whole, for the Orvel), "another device"
    // or "truncated". Returns its URL, as a drop hands it over.
    Q_INVOKABLE QUrl writeFirmwareFile(const QString& name, const QString& kind) const;
    // Whether the flashing tool was handed exactly the bytes of this file (the tool must keep
    // its input, as the script of setToolThatKeepsItsInput does).
    Q_INVOKABLE bool toolWrote(const QUrl& file) const;
    Q_INVOKABLE void setToolThatKeepsItsInput();
    // Release notes come from a local HTTPS host through the real HTTP client: the notes
    // answer with this status, body and Content-Type (empty: none).
    Q_INVOKABLE bool serveReleaseNotes(int status, const QString& body, const QString& contentType);
    // Runs one fetch to its end; true when it replaced the text.
    Q_INVOKABLE bool fetchReleaseNotes();
    // No host at all: the fetch cannot connect.
    Q_INVOKABLE void stopReleaseNotesHost();
    // Back to no devices, the initial status, no selection, the initial release notes.
    Q_INVOKABLE void reset();
    // The process that holds the update lock in holdUpdateLock(): this one.
    Q_INVOKABLE qint64 processId() const;

    QStringList consoleLines() const { return m_fakes->console.lines; }
    QStringList openedUrls() const;
    QStringList serialCalls() const { return m_fakes->serial.calls; }
    QString tempDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeServices> m_fakes;
    std::unique_ptr<TestHttpsHost> m_host;
    std::unique_ptr<WebHostOverride> m_webHost;
    NetworkHttpClient m_http;
    std::unique_ptr<UpdaterCore> m_core;
    std::unique_ptr<HeldRunLock> m_otherRun;
};

} // namespace orvel::test
