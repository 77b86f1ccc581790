// How long the Windows ports' reads of a key block at a time, before a deadline.
#pragma once

#include <windows.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace qlm::win {

// The wait for keys before deadline_ms, the time now being now_ms: INFINITE without a deadline
// (LONG_MAX), else the time left, an hour at most at a time; none once the deadline has passed.
inline std::optional<DWORD> key_wait(long deadline_ms, long now_ms) {
    if (deadline_ms == LONG_MAX) return INFINITE;
    if (now_ms >= deadline_ms) return std::nullopt;
    return DWORD(std::min(deadline_ms - now_ms, 60L * 60 * 1000));
}

}  // namespace qlm::win
