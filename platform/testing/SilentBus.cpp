/*
 * Listens as a session bus that takes connections, drops what they send and never replies. The
 * constructor sets up the socket, points DBUS_SESSION_BUS_ADDRESS at it and starts serve() on a
 * thread; the destructor wakes that thread through an eventfd, joins it and puts the environment
 * back. listener_ is set only once the socket and the stop event both exist, and the destructor
 * takes it as the sign that there is a thread to end.
 */
#include "vxtest/SilentBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "vxtest/Paths.h"

namespace vxtest {

SilentBus::SilentBus(const std::string& socketPath) {
  if (socketPath.empty()) {
    dir_ = makeTempDir("vxsilent");
    path_ = dir_ + "/bus";
  } else {
    path_ = socketPath;
  }
  address_ = "unix:path=" + path_;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux, so 107 characters and the terminator fit.
  if (path_.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path_.c_str(), path_.size());
  ::unlink(path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  hadAddress_ = previous != nullptr;
  if (previous) savedAddress_ = previous;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus() {
  if (listener_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    // Joined before the descriptors close, as serve() still polls them.
    thread_.join();
    ::close(listener_);
    ::close(stop_);
    ::unlink(path_.c_str());
    if (hadAddress_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void SilentBus::serve() {
  // [0] the stop event, [1] the listener, then every connection taken.
  std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
  char sink[4096];
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Its revents is 0, so the loop below skips it until poll() reports something; reading now
        // could block.
        fds.push_back({client, POLLIN, 0});
        // Counts connections taken, not those still open.
        ++connections_;
      }
    }
    for (std::size_t i = 2; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      // Read and drop; a client that hung up is forgotten.
      if (::read(fds[i].fd, sink, sizeof sink) <= 0) {
        ::close(fds[i].fd);
        // The next entry moves into slot i, so i stays.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

}  // namespace vxtest
