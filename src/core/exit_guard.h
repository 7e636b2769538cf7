// How the utility ends while an update may run: the signals that end it, the session's end,
// and what is ended first (the flashing tool) and removed (the run's folder). Once the tool
// writes, a request to close waits for the write.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

namespace orvel {
class UpdateEngine;
}

namespace orvel {

// SIGTERM, SIGINT, SIGHUP and SIGQUIT call onSignal with the signal's number on the event
// loop. The handlers themselves only write the number to a socket pair (async-signal-safe); a
// socket notifier owned by parent reads it. A signal that the utility was started with set to
// ignored (nohup) stays ignored. Returns false when the handlers could not be installed.
bool installQuitSignals(QObject* parent, std::function<void(int)> onSignal);

// A quit signal that has come but not yet been passed to onSignal (its number; 0 when none),
// taken here instead: for a step that must not act on something that came with the signal.
int takeWaitingQuitSignal();

// SIGPIPE ignored: a closed pipe on standard output (`| head -1`) never ends a run; the write
// fails and the run goes on.
void ignoreBrokenPipes();

// The owner's second Ctrl+C: a SIGINT within five seconds of the one before, and only with a
// terminal to press it on; a script's repeated SIGINT is one request.
class SecondInterrupt {
public:
    static constexpr qint64 kWithinMs = 5000;
    static bool isInterrupt(int signal);
    // Notes a quit signal; whether it is the owner's second Ctrl+C.
    bool note(int signal, bool terminal);

private:
    QElapsedTimer m_since;
};

// What a quit signal does to a run. Before the flashing tool starts, the utility ends at once.
// While it writes, the signal waits for the write to end, and the run ends with its own outcome;
// unless a second Ctrl+C follows within kSecondInterrupt, or the tool has been silent for its
// limit (it no longer writes), when the utility ends at once after all.
class QuitPolicy : public QObject {
    Q_OBJECT
public:
    struct Actions {
        // Ends the utility now, for this signal (the tool is ended on the way out).
        std::function<void(int signal)> quitNow;
        // The write that a signal waited for is over and the run has ended.
        std::function<void()> quitAfterRun;
        // Tells the owner a line (printed, shown).
        std::function<void(const QString& text)> tell;
    };
    // terminal: the owner can press Ctrl+C again, and is told so; elsewhere a repeated SIGINT
    // is one request. Several devices side by side are a TrayRun's, not this policy's.
    QuitPolicy(UpdateEngine& engine, bool terminal, Actions actions, QObject* parent = nullptr);

    void onSignal(int signal);

private:
    void onEngineChange();

    UpdateEngine& m_engine;
    bool m_terminal;
    Actions m_actions;
    int m_waitingSignal = 0;
    SecondInterrupt m_secondInterrupt;
};

// The name of one of those signals, for the console ("SIGTERM").
const char* quitSignalName(int signal);

// The desktop session is ending (set while the session's request to quit is delivered, and
// from then on if it was carried out): closing the window needs no question then, and a running
// flashing tool is left to finish on its own. A logout that was cancelled leaves it unset.
void setSessionEnding(bool ending);
bool isSessionEnding();

// Last thing before the utility ends: a running tool is ended and reaped, the run's firmware
// file removed, the run's log closed.
void endRunForExit(UpdateEngine& engine);

} // namespace orvel
