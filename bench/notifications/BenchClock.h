// The bench's one clock: CLOCK_MONOTONIC (steady_clock), the same in every
// process, so that times printed by different programs compare.
#pragma once

#include <chrono>
#include <cstdint>

inline double benchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
inline int64_t benchNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
