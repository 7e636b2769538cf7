/*
 * Carries quit signals from the handler to the event loop and decides when a running update lets
 * the utility end. The handler writes each number to one end of a socket pair; the notifier and
 * takeWaitingQuitSignal() both read the other end, so a number reaches only one of them.
 * QuitPolicy then quits at once or holds the signal until the engine reports a silent tool or the
 * end of the run.
 */
#include "core/exit_guard.h"

#include "core/console_lines.h"
#include "core/update_engine.h"
#include "platform/console.h"
#include "platform/run_log.h"

#include <QObject>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {
bool g_sessionEnding = false;

#ifdef Q_OS_UNIX
// [0] is the handler's end, [1] the reading end; -1 means the pair is not made yet.
int g_signalFds[2] = {-1, -1};

bool handleQuitSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue; // nohup and the like: the one who started us chose to ignore it
        // The call stands left of && so that one failure does not keep the remaining signals from
        // getting their handler.
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

// Runs inside the signal: write(2) only, and errno left as it was.
void onQuitSignal(int signal) {
    // The interrupted code may be about to read errno, which write(2) can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &number, 1);
    errno = saved;
}
#endif
} // namespace

bool installQuitSignals(QObject* parent, std::function<void(int)> onSignal) {
#ifdef Q_OS_UNIX
    // Made before the handlers go in, so that they find an open descriptor. Both ends are
    // non-blocking: a full buffer cannot hang the handler.
    if (g_signalFds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [onSignal = std::move(onSignal)] {
                         unsigned char number = 0;
                         // Empties the socket, as several signals may share one wake-up; read
                         // gives -1 once nothing is left.
                         while (::read(g_signalFds[1], &number, 1) == 1)
                             onSignal(number);
                     });
    return handleQuitSignals(onQuitSignal);
#else
    Q_UNUSED(parent);
    Q_UNUSED(onSignal);
    return false;
#endif
}

int takeWaitingQuitSignal() {
#ifdef Q_OS_UNIX
    unsigned char number = 0;
    if (g_signalFds[1] >= 0 && ::read(g_signalFds[1], &number, 1) == 1)
        return number;
#endif
    return 0;
}

const char* quitSignalName(int signal) {
#ifdef Q_OS_UNIX
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    }
#endif
    Q_UNUSED(signal);
    return "a signal";
}

void ignoreBrokenPipes() {
#ifdef Q_OS_UNIX
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

bool SecondInterrupt::isInterrupt(int signal) {
#ifdef Q_OS_UNIX
    return signal == SIGINT;
#else
    Q_UNUSED(signal);
    return false;
#endif
}

// Call it for every signal, since it also records the time. Each SIGINT restarts the clock:
// presses at 0, 6 and 10 seconds give false, false (6000 ms), true (4000 ms).
bool SecondInterrupt::note(int signal, bool terminal) {
    if (!isInterrupt(signal))
        return false;
    const bool second = terminal && m_since.isValid() && m_since.elapsed() <= kWithinMs;
    m_since.start();
    return second;
}

QuitPolicy::QuitPolicy(UpdateEngine& engine, bool terminal, Actions actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_terminal(terminal), m_actions(std::move(actions)) {
    connect(&engine, &UpdateEngine::toolSilentChanged, this, &QuitPolicy::onEngineChange);
    connect(&engine, &UpdateEngine::runningChanged, this, &QuitPolicy::onEngineChange);
}

void QuitPolicy::onSignal(int signal) {
    printLine(lines::closingSignal(QString::fromLatin1(quitSignalName(signal))));
    const bool interrupt = SecondInterrupt::isInterrupt(signal);
    // Before the write starts, nothing is lost by ending at once; a silent tool no longer
    // writes; a second Ctrl+C is the owner's explicit choice.
    const bool secondInterrupt = m_secondInterrupt.note(signal, m_terminal);
    const bool silentWrite = m_engine.isWriting() && m_engine.isToolSilent();
    if (!m_engine.isWriting() || silentWrite || secondInterrupt) {
        m_actions.quitNow(signal);
        return;
    }
    // Only the first signal is held and announced; a first Ctrl+C after a SIGTERM gets just the
    // hint below.
    if (m_waitingSignal == 0) {
        m_waitingSignal = signal;
        m_engine.setClosingAfterWrite(true);
        m_actions.tell(lines::finishingWriteFirst());
    }
    if (interrupt && m_terminal)
        m_actions.tell(lines::pressCtrlCAgain());
}

// While the run goes on after the write, neither branch applies and the signal stays held.
void QuitPolicy::onEngineChange() {
    if (m_waitingSignal == 0)
        return;
    if (m_engine.isWriting() && m_engine.isToolSilent()) {
        // The hint's moment: a tool that says nothing for so long is no longer writing, and
        // the utility must not wait for ever.
        m_actions.tell(lines::toolSilentClosingNow());
        // Cleared before quitNow runs, so an engine change during the quit finds 0 and does not
        // quit again.
        m_actions.quitNow(std::exchange(m_waitingSignal, 0));
    } else if (!m_engine.isRunning()) {
        m_waitingSignal = 0;
        m_actions.quitAfterRun();
    }
}

void setSessionEnding(bool ending) {
    g_sessionEnding = ending;
}
bool isSessionEnding() {
    return g_sessionEnding;
}

void endRunForExit(UpdateEngine& engine) {
    // The engine goes first, so the log is still open while the tool is ended.
    engine.endForExit();
    runLog().end();
}

} // namespace orvel
