// The command line's face: --list and --update in a QCoreApplication (no display), with the
// same core, update sequence and console lines as the window.
#pragma once

#include "app/application.h"
#include "app/command_line.h"
#include "platform/console.h"

#include <QStringList>
#include <cstdio>

namespace orvel {

// Where the command line writes: the progress on standard output (one line redrawn in place
// on a terminal, plain lines on a pipe; several devices as rows redrawn in place), the console
// lines on standard error with --verbose only. Installed as the console, so it also takes every
// printLine.
class CommandLineOutput final : public Console {
public:
    // json: standard output carries JSON lines only; progress goes there as events, and every
    // text for people to standard error. utf8: the terminal's character set is UTF-8 (else the
    // tray's marks are written in ASCII).
    CommandLineOutput(bool verbose, bool terminal, bool json = false, bool utf8 = true)
        : m_verbose(verbose), m_terminal(terminal), m_json(json), m_utf8(utf8) {}

    void print(const QString& line) override;
    // The one device's progress line, redrawn in place on a terminal.
    void progress(const UpdateStatus& status);
    // The tray's rows on a terminal, replacing the ones drawn before.
    void rows(const QStringList& lines);
    // The rows drawn last stay on the screen, above what follows.
    void endRows();
    // A line of progress on a pipe.
    void pipe(const QString& text);
    // One JSON line on standard output.
    void event(const QByteArray& json);
    // With --json, whose console lines these are: the one device's, or, for several devices side
    // by side, the one whose name (and ": ") a line starts with.
    void setConsoleDevices(const QString& single, const QStringList& several) {
        m_consoleDevice = single;
        m_consoleDevices = several;
    }
    bool json() const { return m_json; }
    bool terminal() const { return m_terminal; }
    // The terminal's lines (24 where it does not say).
    int height() const;
    // Ends a line left open by the progress, so that what follows starts on its own line.
    void endProgress();
    // Text for standard output, or for standard error, after the progress. False once
    // standard output has no reader any more.
    bool out(const QString& text);
    void err(const QString& text);
    // Nobody reads standard output any more (a pipe whose reader has gone).
    bool outputClosed() const;

private:
    void clearLine();
    void redraw();
    void clearRows();
    void drawRows();
    void above(FILE* stream, const QString& text);

    bool m_verbose;
    bool m_terminal;
    bool m_json;
    bool m_utf8;
    QStringList m_rows; // the tray's rows last drawn
    int m_rowLines = 0; // how many of them are on the screen below the cursor's line
    QString m_consoleDevice;
    QStringList m_consoleDevices;
    QString m_shown;         // the progress line last written
    bool m_lineOpen = false; // a progress line on the terminal, not ended
};

// Runs the request (anything but the window) and returns the exit code.
int runCommandLine(int argc, char** argv, const cli::Request& request,
                   const LaunchOptions& options);

} // namespace orvel
