// The service manager's notification socket: one datagram per state, on a
// socket of its own that never blocks.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexbase/VxServiceManager.h"

namespace {

// How long a full socket is waited for, in real milliseconds.
constexpr int kPatienceMs = 1000;

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// NOTIFY_SOCKET as a socket address; false (errno set) for one that is
// neither a path nor an abstract name, or too long.
bool addressOf(const char* name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::size_t size = std::strlen(name);
  if (name[0] != '/' && name[0] != '@') {
    errno = EAFNOSUPPORT;
    return false;
  }
  // A path needs its terminator; an abstract name has none.
  if (size > sizeof address->sun_path - (name[0] == '/' ? 1 : 0) || size < 2) {
    errno = EINVAL;
    return false;
  }
  std::memcpy(address->sun_path, name, size);
  if (name[0] == '@') address->sun_path[0] = '\0';
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (name[0] == '/' ? 1 : 0));
  return true;
}

// Connected, so that a poll for room waits on the reader's queue.
int send(const char* name, const char* state) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!addressOf(name, &address, &length)) return -errno;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  int result = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    result = -errno;
  } else {
    const long long due = monotonicMs() + kPatienceMs;
    const std::size_t size = std::strlen(state);
    for (;;) {
      if (::send(fd, state, size, MSG_NOSIGNAL) >= 0) {
        result = 1;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        result = -errno;
        break;
      }
      const long long left = due - monotonicMs();
      if (left <= 0) {
        result = -EAGAIN;
        break;
      }
      pollfd entry{fd, POLLOUT, 0};
      if (poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
        result = -errno;
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

extern "C" int VxNotifyServiceManager(const char* state, char* address, size_t size) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (address != nullptr && size > 0) std::snprintf(address, size, "%s", name != nullptr ? name : "");
  if (name == nullptr || name[0] == '\0') return 0;
  if (state == nullptr || state[0] == '\0') return -EINVAL;
  return send(name, state);
}
