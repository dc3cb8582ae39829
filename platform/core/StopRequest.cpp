// The stop as the outputs see it: two atomics and an eventfd, so that a
// signal handler can set it and a writer waiting in poll wakes.
#include "core/StopRequest.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/Clock.h"
#include "system/Wakeup.h"

namespace vx::stop {

namespace {

std::atomic<bool> asked{false};
std::atomic<int> wake{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
std::mutex deadlineLock;
// Guarded by deadlineLock: when the outputs stop waiting; NaN until fixed.
double deadline = NAN;

}  // namespace

bool prepare() { return vx::system::makeWakeup(wake); }

void request() {
  asked.store(true, std::memory_order_release);
  vx::system::wakeUp(wake);
}

bool requested() { return asked.load(std::memory_order_acquire); }

int wakeDescriptor() { return wake.load(std::memory_order_acquire); }

double outputDeadline() {
  if (!requested()) return INFINITY;
  std::lock_guard guard(deadlineLock);
  if (std::isnan(deadline)) deadline = vx::clock().now() + kGraceSeconds;
  return deadline;
}

#if VX_TEST_SEAMS
void clear() {
  asked.store(false, std::memory_order_release);
  {
    std::lock_guard guard(deadlineLock);
    deadline = NAN;
  }
  const int fd = wake.load(std::memory_order_acquire);
  uint64_t count = 0;
  if (fd >= 0) [[maybe_unused]] const ssize_t taken = ::read(fd, &count, sizeof count);
}
#endif

}  // namespace vx::stop
