// The one clock every bench reads. libstdc++'s steady_clock is CLOCK_MONOTONIC, which the
// runner reads too (Python's time.clock_gettime_ns), so times taken in a bench and in the
// runner can be subtracted.
#pragma once

#include <chrono>

namespace orvel::bench {

inline long long monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace orvel::bench
