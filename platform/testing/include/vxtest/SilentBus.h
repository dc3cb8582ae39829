// A session bus that never answers: a socket that takes every connection and
// reads what clients send, but writes nothing back. That is what a stopped or
// wedged bus daemon looks like to a client. Or, with Answers::HelloOnly, one
// that goes a step further and hangs there: it authenticates each client and
// answers its Hello with a unique name, then answers nothing else (AddMatch
// among it), as a daemon wedged after the connection's first exchange. While
// it lives, DBUS_SESSION_BUS_ADDRESS names it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vxtest {

class SilentBus {
 public:
  enum class Answers { Nothing, HelloOnly };

  // Listens at `socketPath`, or in a fresh folder of its own when empty.
  explicit SilentBus(const std::string& socketPath = "", Answers answers = Answers::Nothing);
  // Closes every connection, removes the socket and restores the environment.
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  bool started() const { return listener_ >= 0; }
  const std::string& address() const { return address_; }
  // Connections taken so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void serveHello();
  Answers answers_;
  std::string dir_;
  std::string path_;
  std::string address_;
  std::string savedAddress_;
  bool hadAddress_ = false;
  int listener_ = -1;
  int stop_ = -1;  // eventfd that ends serve()
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vxtest
