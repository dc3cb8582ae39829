/*
 * Runs a private D-Bus daemon for a test and points DBUS_SESSION_BUS_ADDRESS at it until the
 * object ends. start() and stop() hand the work to a shell script through runCaptured(), which
 * runs a program to its end and returns its output and exit code. The socket and logs live in one
 * temporary directory, and the address stays the same across restart(), so the environment need
 * not change. A pid_ above zero means that a daemon was started and not yet stopped; the
 * signalling methods do nothing otherwise.
 */
#include "vxtest/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "vxtest/Paths.h"

extern char** environ;

namespace vxtest {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  // The pointers reach into argv, which has to outlive the call; posix_spawnp() does not write
  // through them.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ);
  return r == 0 ? pid : -1;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: death by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The one script that starts and stops the project's private buses, with
// the configuration they all share.
constexpr char kBusScript[] = VX_PRIVATE_BUS_SCRIPT;

}  // namespace

std::string PrivateBus::daemon() {
  const char* chosen = getenv("VX_TEST_BUS");
  const std::string name = chosen && *chosen ? chosen : "dbus-daemon";
  if (name != "dbus-daemon" && name != "dbus-broker") {
    throw std::runtime_error("VX_TEST_BUS is '" + name + "': it names dbus-daemon or dbus-broker");
  }
  return name;
}

PrivateBus::PrivateBus() {
  daemon();  // a VX_TEST_BUS that names neither is said at once
  // Made after the check above, because a constructor that throws skips the destructor that would
  // remove it.
  dir_ = makeTempDir("vxbus");
  address_ = "unix:path=" + dir_ + "/bus";
  const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS");
  hadAddress_ = previous != nullptr;
  // Copied now, since the setenv() below may invalidate the pointer.
  if (previous) savedAddress_ = previous;
  if (start()) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  } else {
    ADD_FAILURE() << daemon() << " did not start in " << dir_ << ": " << readAll(dir_ + "/daemon.log");
  }
}

PrivateBus::~PrivateBus() {
  stop(SIGTERM);
  if (hadAddress_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The script prints "ADDRESS PID" once the bus answers; what it and the
// daemon say otherwise is kept in daemon.log.
bool PrivateBus::start() {
  const ProgramResult started = runCaptured({"bash", kBusScript, "start", dir_ + "/bus"});
  std::ofstream(dir_ + "/daemon.log", std::ios::app) << started.err << readAll(dir_ + "/bus.log");
  std::istringstream line(started.out);
  std::string address;
  long pid = -1;
  // A reply such as "unix:path=/tmp/vxbus.a1b2c3/bus 4711" passes only if its address is the one
  // the environment gets.
  if (started.exitCode != 0 || !(line >> address >> pid) || address != address_ || pid <= 0) return false;
  pid_ = static_cast<pid_t>(pid);
  return true;
}

void PrivateBus::stop(int signal) {
  if (pid_ <= 0) return;
  runCaptured({"bash", kBusScript, "stop", std::to_string(pid_), std::to_string(signal)});
  pid_ = -1;
}

void PrivateBus::kill() { stop(SIGKILL); }

void PrivateBus::pause() {
  // The check matters: kill() with a pid of -1 would signal every process this one may signal.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateBus::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool PrivateBus::restart() {
  kill();
  return start();
}

ProgramResult runCaptured(const std::vector<std::string>& argv) {
  ProgramResult result;
  const std::string dir = makeTempDir("vxrun");
  // Files rather than pipes: a daemon the program leaves behind could hold a pipe open and keep a
  // reader waiting.
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) {
    result.exitCode = waitExit(pid);
    result.out = readAll(outPath);
    result.err = readAll(errPath);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

}  // namespace vxtest
