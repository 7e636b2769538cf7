// QML's own warnings and errors into the run's log: a binding that fails, a type error, a
// view's console.warn or console.error during an update are what a support person needs
// beside the console lines, and they would otherwise reach only a terminal nobody watches.
#pragma once

class QQmlEngine;

namespace orvel {

// From now on, while a run records its log: the engine's warnings, and the console messages of
// every view (the "qml" and "js" categories at warning level and above), each as one line of
// the log. They still reach standard error as before.
void logQmlWarnings(QQmlEngine& engine);

} // namespace orvel
