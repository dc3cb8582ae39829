// A wake-up descriptor: an eventfd, made once and shared by whoever gets
// there first, that a signal handler makes readable so that a thread
// waiting in poll sees the news at once.
#pragma once

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vx::system {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the wake-up descriptor");

// Makes the descriptor in `slot` unless one is there (-1: none). Not for a
// signal handler. False when none could be made.
inline bool makeWakeup(std::atomic<int>& slot) {
  if (slot.load(std::memory_order_acquire) >= 0) return true;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  int none = -1;
  if (!slot.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) ::close(fd);
  return true;
}

// Makes the descriptor in `slot`, if any, readable. Async-signal-safe: one
// atomic load and one write(2), errno kept.
inline void wakeUp(const std::atomic<int>& slot) {
  const int fd = slot.load(std::memory_order_acquire);
  if (fd < 0) return;
  const int saved = errno;
  const uint64_t one = 1;
  // Full only after 2^64 - 1 wake-ups; nothing to do about a failure here.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace vx::system
