#include "system/Descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <cstdio>

namespace vx::system {

namespace {

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Puts `opened` on descriptor `fd`: true when it is there. `opened` is
// closed unless it is `fd` itself.
bool moveTo(int opened, int fd) {
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool moved = ::dup2(opened, fd) == fd;
  ::close(opened);
  return moved;
}

// Fills the closed standard descriptor `fd` with something that neither
// holds nor hands out data.
void fill(int fd, const char* emptyDevice) {
  // Without O_CLOEXEC: a standard descriptor is inherited like any other.
  if (moveTo(::open(emptyDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY), fd)) return;
  int ends[2];
  if (::pipe(ends) != 0) return;
  const int kept = fd == STDIN_FILENO ? ends[0] : ends[1];
  const int other = fd == STDIN_FILENO ? ends[1] : ends[0];
  // The other end may itself have a standard number below fd; it is closed
  // only once the kept end is in place.
  if (kept == fd) {
    ::close(other);
  } else if (::dup2(kept, fd) == fd) {
    ::close(kept);
    if (other != fd) ::close(other);
  } else {
    ::close(kept);
    ::close(other);
  }
}

}  // namespace

unsigned holdStandardDescriptors(const char* emptyDevice) {
  unsigned closed = 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) closed |= 1u << fd;
  }
  // Filled in order, once all are known: what fills 0 must not be taken for
  // an open 1.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if ((closed & (1u << fd)) != 0) fill(fd, emptyDevice);
  }
  return closed;
}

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

namespace vx::system {

int openNonBlockingWriter(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int opened;
  do {
    opened = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  return opened;
}

}  // namespace vx::system
