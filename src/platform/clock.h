// Seam for the update sequence's waits, so tests run the bootloader wait in milliseconds.
#pragma once

#include <QCoroTask>
#include <chrono>

namespace orvel {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

// A real timer on the event loop.
class TimerClock final : public Clock {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
};

} // namespace orvel
