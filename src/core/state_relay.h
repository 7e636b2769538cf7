// A plain signal a coroutine can await, and the one safe way to await it.
#pragma once

#include <QCoroTask>
#include <QObject>

namespace orvel {

// Passes on a change (a process's state, a descriptor that became readable) as a plain signal
// that a coroutine can await.
class StateRelay : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// Waits for the relay's next change: the way to await one. QCoro's signal awaiter is reached
// through queued calls, one per emission; it resumes on the first and is gone after, and a second
// emission queued meanwhile would reach it there. Those are dropped here; whatever they told, the
// caller reads afresh.
QCoro::Task<> nextChange(StateRelay& relay);

} // namespace orvel
