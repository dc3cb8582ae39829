// A service manager's notification socket for one test: a unix datagram
// socket bound at a path, or at '@' and an abstract name, as systemd binds
// the one NOTIFY_SOCKET names. A program pointed at it tells it its state
// ("READY=1").
#pragma once

#include <optional>
#include <string>

namespace vxtest {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name);
  // Closes it and removes a path it was bound at.
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  // The next datagram, waiting up to `ms`; none when nothing came.
  std::optional<std::string> next(int ms = 1000);
  // Whether READY=1 arrives (alone or among other assignments) within
  // `seconds`; the datagrams before it are passed over.
  bool waitReady(double seconds);
  // Fills its queue from a socket of the test's own, so that the next
  // datagram finds no room.
  void fill();

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace vxtest
