/*
 * Receives service notifications on a Unix datagram socket, so that a test can wait for a program
 * to report that it is ready. The constructor binds the name, waitReady() calls next() until a
 * datagram holds the ready line, and fill() stuffs the queue so that further senders find it full.
 * Datagrams that waitReady() reads without finding the line are dropped.
 */
#include "vxtest/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <sstream>

namespace vxtest {

namespace {

// The address of `name`: a path, or '@' for a name in the abstract space.
socklen_t addressOf(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path, name.data(), size);
  const bool abstract = !name.empty() && name[0] == '@';
  if (abstract) address.sun_path[0] = '\0';
  // An abstract name is measured exactly, a path with its terminator: after the two bytes of the
  // family, "@vx" gives 2 + 3 = 5 and "/run/n" gives 2 + 6 + 1 = 9.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (abstract ? 0 : 1));
}

}  // namespace

NotifySocket::NotifySocket(const std::string& name) : name_(name) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address;
  const socklen_t length = addressOf(name, address);
  bound_ = fd_ >= 0 && !name.empty() && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
  if (!name_.empty() && name_[0] == '/') unlink(name_.c_str());
}

// Gives nothing on a timeout or error, while an empty datagram gives an empty string.
std::optional<std::string> NotifySocket::next(int ms) {
  pollfd entry{fd_, POLLIN, 0};
  if (poll(&entry, 1, ms) <= 0) return std::nullopt;
  char buffer[4096];
  const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool NotifySocket::waitReady(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point giveUp = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
    // A negative wait would make poll() block without end; less than a millisecond left rounds to
    // 0 and gives up.
    if (left <= 0) return false;
    const std::optional<std::string> datagram = next(static_cast<int>(left));
    if (!datagram) continue;
    std::istringstream lines(*datagram);
    for (std::string line; std::getline(lines, line);) {
      if (line == "READY=1") return true;
    }
  }
}

void NotifySocket::fill() {
  int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address;
  const socklen_t length = addressOf(name_, address);
  connect(sender, reinterpret_cast<sockaddr*>(&address), length);
  for (int i = 0; i < 100000 && send(sender, "X=1", 3, MSG_NOSIGNAL) >= 0; ++i) {
  }
  // Queued datagrams outlast the sender's close.
  close(sender);
}

}  // namespace vxtest
