/*
 * Moves a timeout between clocks by adding the time left to clockNow.
 */
#include "services/runloop/BusTimeout.h"

#include <cmath>

namespace vx {

double busTimeoutDeadline(uint64_t busUsec, uint64_t monotonicUsec, double clockNow) {
  if (busUsec == UINT64_MAX) return INFINITY;
  // Also keeps the unsigned subtraction below from wrapping.
  if (busUsec <= monotonicUsec) return clockNow;
  const uint64_t remainingUsec = busUsec - monotonicUsec;
  // 1500 microseconds left give 1 + 1 = 2 ms.
  const uint64_t remainingMs = remainingUsec / 1000 + (remainingUsec % 1000 != 0 ? 1 : 0);
  return clockNow + static_cast<double>(remainingMs) / 1000.0;
}

}  // namespace vx
