// A private session bus for one test: its own dbus-daemon listening on a
// socket in a fresh temporary folder. While it lives, DBUS_SESSION_BUS_ADDRESS
// names it, so everything the process (and the programs it starts) does on
// "the session bus" happens there.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

class PrivateBus {
 public:
  // Starts the daemon and waits until it accepts connections; a failure is
  // a fatal test failure (see started()).
  PrivateBus();
  // Stops the daemon, restores the environment, removes the folder.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool started() const { return pid_ > 0; }
  // "unix:path=<folder>/bus": the same across restarts.
  const std::string& address() const { return address_; }
  // SIGKILL, then waits for the daemon to be gone: connections break at once.
  void kill();
  // SIGSTOP: the daemon's socket still takes connections, but nothing is
  // answered until resume() (a loaded or swapped-out daemon, seen from a
  // client).
  void pause();
  void resume();
  // A new daemon on the same address (after kill()).
  bool restart();

 private:
  bool start();
  std::string dir_;
  std::string address_;
  std::string savedAddress_;
  bool hadAddress_ = false;
  pid_t pid_ = -1;
};

// The outcome of a program run to its end.
struct ProgramResult {
  int exitCode = -1;   // the exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` (argv[0] looked up in PATH when it has no slash) with the
// process's environment, capturing both output streams, and waits for it to
// end. (runProgram in LogReceivers.h runs one without capturing.)
ProgramResult runCaptured(const std::vector<std::string>& argv);

}  // namespace vxtest
