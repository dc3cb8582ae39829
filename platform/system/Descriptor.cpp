#include "system/Descriptor.h"

#include <poll.h>
#include <time.h>

namespace vx::system {

namespace {

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool waitWritable(int fd, int timeoutMs) {
  const long long due = monotonicMs() + timeoutMs;
  for (;;) {
    pollfd entry{fd, POLLOUT, 0};
    const long long left = due - monotonicMs();
    const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace vx::system
