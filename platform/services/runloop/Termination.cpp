// The termination request: a flag that any thread or a signal handler sets,
// and an eventfd that makes it visible to a run loop's poll.
#include "services/runloop/Termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "core/StopRequest.h"
#include "system/Wakeup.h"
#include "vexbase/VxRunLoop.h"

namespace {

// 0: none; kByCode: VxRequestTermination; otherwise the signal's number.
constexpr int kByCode = -1;
std::atomic<int> requested{0};
std::atomic<int> wake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void request(int cause) {
  int none = 0;
  requested.compare_exchange_strong(none, cause, std::memory_order_acq_rel);
  vx::system::wakeUp(wake);
}

// The outputs learn of it first, so that a line waiting on a stuck
// descriptor gives up at once.
void onTerminationSignal(int signal) {
  vx::stop::request();
  request(signal);
}

}  // namespace

namespace vx::termination {

int wakeDescriptor() { return wake.load(std::memory_order_acquire); }

#if VX_TEST_SEAMS
void clear() {
  vx::stop::clear();
  requested.store(0, std::memory_order_release);
  const int fd = wake.load(std::memory_order_acquire);
  uint64_t count = 0;
  if (fd >= 0) [[maybe_unused]] const ssize_t taken = ::read(fd, &count, sizeof count);
}
#endif

}  // namespace vx::termination

bool VxWatchTerminationSignals() {
  // Both made, whether or not the first could be.
  const bool outputsWoken = vx::stop::prepare();
  const bool woken = vx::system::makeWakeup(wake) && outputsWoken;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks; a second one ends the process as it would have
  // without this watch. SA_RESTART: what the process was writing is not cut
  // short by the request.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  const bool handled = sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
  return handled && woken;
}

void VxRequestTermination() { request(kByCode); }

bool VxTerminationRequested() { return requested.load(std::memory_order_acquire) != 0; }

int VxTerminationSignal() {
  const int cause = requested.load(std::memory_order_acquire);
  return cause > 0 ? cause : 0;
}
