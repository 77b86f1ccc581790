// The terminal port's clock: milliseconds on the monotonic clock, which no change of the time
// of day moves, and the longest single wait the port makes.
#pragma once

#include <time.h>

namespace qlm {

// Milliseconds since an arbitrary start, never going back.
inline long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A longer wait is cut into waits of at most this long: deadlines are longs, and a wait
// (poll's timeout) takes an int.
inline constexpr long kLongestWaitMs = 1000;

}  // namespace qlm
