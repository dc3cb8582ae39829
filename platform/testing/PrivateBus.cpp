#include "vxtest/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
            const posix_spawnattr_t* attributes = nullptr, char* const* environment = environ) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, args[0], actions, attributes, args.data(), environment);
  return r == 0 ? pid : -1;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits up to `ms` for the child to end; false if it still runs.
bool reapWithin(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    usleep(10000);
  }
  return false;
}

// True once a connection to the Unix socket at `path` is accepted into its
// backlog: something listens there.
bool listening(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The first child of `pid` (from /proc), or -1 while it has none.
pid_t firstChild(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = -1;
  if (in >> child) return static_cast<pid_t>(child);
  return -1;
}

}  // namespace

std::string PrivateBus::daemon() {
  const char* chosen = getenv("VX_TEST_BUS");
  const std::string name = chosen && *chosen ? chosen : "dbus-daemon";
  if (name != "dbus-daemon" && name != "dbus-broker") {
    throw std::runtime_error("VX_TEST_BUS is '" + name + "': it names dbus-daemon or dbus-broker");
  }
  return name;
}

PrivateBus::PrivateBus() : broker_(daemon() == "dbus-broker") {
  dir_ = makeTempDir("vxbus");
  address_ = "unix:path=" + dir_ + "/bus";
  // Permissive and roomy: tests and benchmarks flood it on purpose.
  std::ofstream config(dir_ + "/bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>" << address_ << "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
  config.close();
  const char* previous = getenv("DBUS_SESSION_BUS_ADDRESS");
  hadAddress_ = previous != nullptr;
  if (previous) savedAddress_ = previous;
  if (start()) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  } else {
    ADD_FAILURE() << daemon() << " did not start in " << dir_ << ": " << readAll(dir_ + "/daemon.log");
  }
}

PrivateBus::~PrivateBus() {
  resume();
  stop(SIGTERM);
  if (hadAddress_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool PrivateBus::start() {
  unlink((dir_ + "/bus").c_str());
  return broker_ ? startBroker() : startDaemon();
}

bool PrivateBus::startDaemon() {
  // The daemon prints its address on the pipe once it listens.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its complaints (an fd limit it may not raise, say) are kept beside it.
  const std::string logPath = dir_ + "/daemon.log";
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_ = spawn({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile", "--print-address=3"},
               &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);

  std::string printed;
  bool ok = pid_ > 0;
  while (ok && printed.find('\n') == std::string::npos) {
    pollfd fd{pipefd[0], POLLIN, 0};
    int ready = poll(&fd, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;
    char buffer[256];
    ssize_t got = ready > 0 ? read(pipefd[0], buffer, sizeof buffer) : -1;
    if (got <= 0) ok = false;
    else printed.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipefd[0]);
  if (!ok) stop(SIGKILL);
  return ok;
}

bool PrivateBus::startBroker() {
  // systemd-socket-activate listens on the socket and, at the first
  // connection, becomes dbus-broker-launch with the socket as its fd 3; the
  // launcher starts dbus-broker and hands it on. The launcher takes the bus
  // policy from the same file as dbus-daemon would (it ignores <listen>).
  const std::string socketPath = dir_ + "/bus";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    variables.push_back(text);
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  variables.push_back(std::string("XDG_RUNTIME_DIR=") + (runtime && *runtime ? runtime : dir_.c_str()));
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string logPath = dir_ + "/daemon.log";
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // A group of its own: stopping the bus stops the launcher and the broker.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_ = spawn({"systemd-socket-activate", "-l", socketPath, "-E", "DBUS_SESSION_BUS_ADDRESS", "-E",
                "XDG_RUNTIME_DIR", "dbus-broker-launch", "--scope", "user", "--config-file", dir_ + "/bus.conf"},
               &actions, &attributes, environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  // Ready once it listens and the broker runs; connections made before the
  // broker takes over wait in the socket's backlog.
  bool ok = false;
  for (int waited = 0; pid_ > 0 && waited <= 10000; waited += 10) {
    if (firstChild(pid_) > 0) {
      ok = true;
      break;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    if (waited % 100 == 0) listening(socketPath);  // the first connection starts the launcher
    usleep(10000);
  }
  if (!ok) stop(SIGKILL);
  return ok;
}

void PrivateBus::stop(int signal) {
  if (pid_ <= 0) return;
  if (broker_) {
    // The broker first, then its launcher, which ends when the broker has:
    // by then the broker has closed every connection.
    const pid_t broker = firstChild(pid_);
    if (broker > 0) ::kill(broker, signal);
    if (broker <= 0 || !reapWithin(pid_, 5000)) {
      ::kill(-pid_, SIGKILL);
      waitExit(pid_);
    }
  } else {
    ::kill(pid_, signal);
    waitExit(pid_);
  }
  pid_ = -1;
}

void PrivateBus::kill() { stop(SIGKILL); }

// The process that answers the bus: the broker under its launcher, or the
// daemon itself.
void PrivateBus::pause() {
  const pid_t answering = broker_ && pid_ > 0 ? firstChild(pid_) : pid_;
  if (answering > 0) ::kill(answering, SIGSTOP);
}

void PrivateBus::resume() {
  const pid_t answering = broker_ && pid_ > 0 ? firstChild(pid_) : pid_;
  if (answering > 0) ::kill(answering, SIGCONT);
}

bool PrivateBus::restart() {
  kill();
  return start();
}

ProgramResult runCaptured(const std::vector<std::string>& argv) {
  ProgramResult result;
  const std::string dir = makeTempDir("vxrun");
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
