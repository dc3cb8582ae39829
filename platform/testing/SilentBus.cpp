/*
 * Plays a session bus that accepts clients and then leaves them without an answer, or answers
 * Hello alone. The constructor binds the socket, points DBUS_SESSION_BUS_ADDRESS at it and starts
 * one thread, which runs one of two poll loops until an event descriptor wakes it. The destructor
 * signals that event, joins the thread, and only then closes the descriptors and restores the
 * variable.
 */
#include "vxtest/SilentBus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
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

SilentBus::SilentBus(const std::string& socketPath, Answers answers) : answers_(answers) {
  if (socketPath.empty()) {
    dir_ = makeTempDir("vxsilent");
    path_ = dir_ + "/bus";
  } else {
    path_ = socketPath;
  }
  address_ = "unix:path=" + path_;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return;
  // address starts zeroed and the path is shorter than sun_path, so a closing zero follows it. The
  // unlink after this clears a socket file left at the path, on which bind would fail.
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
  // Set only once the socket listens and the stop event exists; the destructor takes it as the
  // sign that there is a thread to stop and a variable to restore.
  listener_ = fd;
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  hadAddress_ = previous != nullptr;
  if (previous) savedAddress_ = previous;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  // Started after setenv, and joined before the destructor changes the variable back, so this
  // thread never runs during either change.
  thread_ = std::thread([this] { answers_ == Answers::HelloOnly ? serveHello() : serve(); });
}

SilentBus::~SilentBus() {
  if (listener_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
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
        // The new entry has revents 0, so the loop below passes over it until the next poll has
        // looked at it.
        fds.push_back({client, POLLIN, 0});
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
        // The next connection slides into index i, so i stays where it is.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

namespace {

// Answers Hello with a unique name and takes every other message without a
// word: handled, so that sd-bus sends no error for it either.
int answerHelloOnly(sd_bus_message* m, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus", "Hello") > 0) {
    // Each client has a server connection of its own, so giving all of them the same name causes
    // no clash.
    sd_bus_reply_method_return(m, "s", ":1.1");
  }
  return 1;
}

}  // namespace

void SilentBus::serveHello() {
  // [0] the stop event, [1] the listener; then one server connection per
  // client taken, in step with `buses`.
  std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
  std::vector<sd_bus*> buses;
  sd_id128_t id{};
  sd_id128_randomize(&id);
  for (;;) {
    for (std::size_t i = 0; i < buses.size(); ++i) {
      const int events = sd_bus_get_events(buses[i]);
      // Asked anew each round, because sd-bus wants to write only while it has output queued.
      // buses[i] belongs to fds[i + 2], after the two fixed entries.
      fds[i + 2].events = static_cast<short>(events < 0 ? 0 : events);
    }
    // The 100 ms limit gives sd-bus a regular turn for work that no descriptor announces, such as
    // its own timeouts.
    if (::poll(fds.data(), fds.size(), 100) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      sd_bus* bus = nullptr;
      // The setup must be complete before sd_bus_start. Once sd_bus_set_fd succeeds the bus owns
      // client, so closing the bus after a later failure closes the socket too.
      if (client >= 0 && sd_bus_new(&bus) >= 0 && sd_bus_set_fd(bus, client, client) >= 0 &&
          sd_bus_set_server(bus, 1, id) >= 0 && sd_bus_negotiate_fds(bus, 1) >= 0 &&
          sd_bus_add_filter(bus, nullptr, answerHelloOnly, nullptr) >= 0 && sd_bus_start(bus) >= 0) {
        buses.push_back(bus);
        fds.push_back({sd_bus_get_fd(bus), 0, 0});
        ++connections_;
      } else if (bus != nullptr) {
        sd_bus_close_unref(bus);
      } else if (client >= 0) {
        ::close(client);
      }
    }
    for (std::size_t i = 0; i < buses.size();) {
      int r = 0;
      // One call handles at most one step, and messages already read into sd-bus's buffer wake no
      // poll, so it is called until nothing is left.
      while ((r = sd_bus_process(buses[i], nullptr)) > 0) {
      }
      // A client that hung up is forgotten.
      if (r < 0 || sd_bus_is_open(buses[i]) <= 0) {
        sd_bus_close_unref(buses[i]);
        buses.erase(buses.begin() + static_cast<std::ptrdiff_t>(i));
        // Both lists lose the same client; otherwise later buses would be paired with the wrong
        // descriptors.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        continue;
      }
      ++i;
    }
  }
  for (sd_bus* bus : buses) sd_bus_close_unref(bus);
}

}  // namespace vxtest
