// The platform clock: CLOCK_MONOTONIC and one poll per wait, unless a test
// has installed a clock of its own (test build only).
#include "core/Clock.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cmath>
#include <ctime>

#include <atomic>

#include "core/Faults.h"

namespace vx {

namespace {

class RealClock final : public Clock {
 public:
  double now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  // -1 with errno set for a poll failure that no wait cures.
  int wait(pollfd* fds, std::size_t count, double deadline) override {
    for (;;) {
      int ready = poll(fds, count, pollTimeoutMs(deadline, now()));
      if (ready >= 0) return ready;
      if (errno == EINTR) continue;
      if (errno != ENOMEM && errno != EAGAIN) return -1;
      // Short of memory for its tables: that says nothing of the
      // descriptors. Look again in a moment, within the same deadline.
      const double current = now();
      if (!(current < deadline)) return 0;
      const double pauseEnd = current + kShortOfMemoryPause;
      ::poll(nullptr, 0, pollTimeoutMs(pauseEnd < deadline ? pauseEnd : deadline, current));
    }
  }

 private:
  static constexpr double kShortOfMemoryPause = 0.01;

  // poll(2), which a test can make fail with an errno of its choice.
  static int poll(pollfd* fds, std::size_t count, int timeoutMs) {
    uint32_t error = 0;
    if (faults::shouldFail(faults::Point::Poll, &error)) {
      errno = static_cast<int>(error);
      return -1;
    }
    return ::poll(fds, count, timeoutMs);
  }
};

RealClock realClock;
#if VX_TEST_SEAMS
std::atomic<Clock*> installed{nullptr};
#endif

}  // namespace

#if VX_TEST_SEAMS
Clock& clock() {
  Clock* current = installed.load(std::memory_order_acquire);
  return current ? *current : realClock;
}

void installClock(Clock* clock) { installed.store(clock, std::memory_order_release); }
#else
Clock& clock() { return realClock; }
#endif

int pollTimeoutMs(double deadline, double now) {
  if (deadline == INFINITY) return -1;
  double remaining = deadline - now;
  // Past, now, or not a number: do not block.
  if (!(remaining > 0)) return 0;
  double ms = remaining * 1000.0;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  // Rounded up so that a wait never ends before its deadline; the slack
  // absorbs the rounding error of deadline - now, and a deadline still ahead
  // waits at least 1 ms rather than spinning.
  double rounded = std::ceil(ms - 1e-6);
  return rounded < 1 ? 1 : static_cast<int>(rounded);
}

}  // namespace vx
