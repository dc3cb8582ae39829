// A private session bus for one test: its own bus daemon listening on a
// socket in a fresh temporary folder, started and stopped by
// scripts/private-bus.sh, so the gtests' bus is configured as every other
// private bus of the project. While it lives, DBUS_SESSION_BUS_ADDRESS
// names it, so everything the process (and the programs it starts) does on
// "the session bus" happens there.
//
// The daemon is dbus-daemon unless VX_TEST_BUS says otherwise:
//   VX_TEST_BUS=dbus-daemon   dbus-daemon (the default)
//   VX_TEST_BUS=dbus-broker   dbus-broker, started as a desktop's session
//                             manager starts it (see the script). Its
//                             launcher logs to /run/systemd/journal/socket,
//                             so the suite runs in a mount namespace of its
//                             own with a throw-away socket there (see
//                             scripts/test.sh).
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
  // The daemon's program name: "dbus-daemon" or "dbus-broker".
  static std::string daemon();
  // "unix:path=<folder>/bus": the same across restarts.
  const std::string& address() const { return address_; }
  // SIGKILL, then waits for the daemon to be gone: connections break at once.
  void kill();
  // SIGSTOP to the process that answers: the daemon's socket still takes
  // connections, but nothing is answered until resume() (a loaded or
  // swapped-out daemon, seen from a client).
  void pause();
  void resume();
  // A new daemon on the same address (after kill()).
  bool restart();

 private:
  bool start();
  // Stops the daemon with `signal` and waits until it is gone.
  void stop(int signal);
  std::string dir_;
  std::string address_;
  std::string savedAddress_;
  bool hadAddress_ = false;
  // The process that answers the bus: dbus-daemon, or dbus-broker (whose
  // launcher the script stops with it).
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
