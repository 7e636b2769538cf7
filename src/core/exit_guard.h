// How the utility ends while an update may run: the signals that end it, the session's end,
// and what is ended first (the flashing tool) and removed (the downloaded firmware).
#pragma once

#include <functional>

class QObject;

namespace orvel {
class UpdateEngine;
}

namespace orvel {

// SIGTERM, SIGINT and SIGHUP call onSignal with the signal's number on the event loop. The
// handlers themselves only write the number to a socket pair (async-signal-safe); a socket
// notifier owned by parent reads it. Returns false when the handlers could not be installed.
bool installQuitSignals(QObject* parent, std::function<void(int)> onSignal);

// For a blocking wait that only the signal's default can end (a question read from a
// terminal): pause gives the three signals back their default action, resume takes them again.
void pauseQuitSignals();
void resumeQuitSignals();

// The name of one of those signals, for the console ("SIGTERM").
const char* quitSignalName(int signal);

// The desktop session is ending: closing the window needs no question then.
void markSessionEnding();
bool isSessionEnding();

// Last thing before the utility ends: a running tool is ended and reaped, the run's firmware
// file removed, the run's log closed.
void endRunForExit(UpdateEngine& engine);

} // namespace orvel
