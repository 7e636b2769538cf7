// The command line's face: --list and --update in a QCoreApplication (no display), with the
// same core, update sequence and console lines as the window.
#pragma once

#include "app/application.h"
#include "app/command_line.h"
#include "platform/console.h"

#include <QHash>
#include <QStringList>
#include <cstdio>

namespace orvel {

// Where the command line writes: the progress on standard output (one line redrawn in place
// on a terminal, plain lines on a pipe), the console lines on standard error with --verbose
// only. Installed as the console, so it also takes every printLine.
class CommandLineOutput final : public Console {
public:
    // json: standard output carries JSON lines only; progress goes there as events, and every
    // text for people to standard error.
    CommandLineOutput(bool verbose, bool terminal, bool json = false)
        : m_verbose(verbose), m_terminal(terminal), m_json(json) {}

    void print(const QString& line) override;
    void progress(const UpdateStatus& status);
    // The progress of one of several devices: on a terminal, a line per device redrawn in place;
    // on a pipe, a plain line prefixed by the device.
    void progress(const QString& device, const UpdateStatus& status);
    // One JSON line on standard output.
    void event(const QByteArray& json);
    // With --json, whose console lines these are: the one device's, or, for several devices side
    // by side, the one whose name (and ": ") a line starts with.
    void setConsoleDevices(const QString& single, const QStringList& several) {
        m_consoleDevice = single;
        m_consoleDevices = several;
    }
    bool json() const { return m_json; }
    // Ends a line left open by the progress, so that what follows starts on its own line.
    void endProgress();
    // Text for standard output, or for standard error, after the progress.
    void out(const QString& text);
    void err(const QString& text);

private:
    void clearLine();
    void redraw();
    void clearBlock();
    void redrawBlock();
    void above(FILE* stream, const QString& text);

    bool m_verbose;
    bool m_terminal;
    bool m_json;
    QHash<QString, QString> m_shownFor; // per device, its line last written
    QStringList m_devices;              // in the order they first showed progress
    int m_blockLines = 0;
    QString m_consoleDevice;
    QStringList m_consoleDevices; // the devices' lines on the terminal, below the cursor's line
    QString m_shown;              // the progress line last written
    bool m_lineOpen = false;      // a progress line on the terminal, not ended
};

// Runs the request (anything but the window) and returns the exit code.
int runCommandLine(int argc, char** argv, const cli::Request& request,
                   const LaunchOptions& options);

} // namespace orvel
