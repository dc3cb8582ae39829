#include "vxtest/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

PrivateBus::PrivateBus() {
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
    ADD_FAILURE() << "dbus-daemon did not start in " << dir_;
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    resume();
    ::kill(pid_, SIGTERM);
    waitExit(pid_);
    pid_ = -1;
  }
  if (hadAddress_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool PrivateBus::start() {
  // The daemon prints its address on the pipe once it listens.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
  unlink((dir_ + "/bus").c_str());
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
  if (!ok && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitExit(pid_);
    pid_ = -1;
  }
  return ok;
}

void PrivateBus::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitExit(pid_);
  pid_ = -1;
}

void PrivateBus::pause() {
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
