/*
 * Waits on a Qt timer, suspending the coroutine without blocking the event loop.
 */
#include "platform/clock.h"

#include <QCoroTimer>

namespace orvel {

QCoro::Task<> TimerClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

} // namespace orvel
