// Runs a program as a child process and collects its exit status and both
// output streams; standard output is a pipe, or a terminal when asked.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace launchertest {

struct Finished {
  int status = -1;  // the exit status; 1000 + signal when killed
  std::string out;
  std::string err;
};

enum class Stdout { Pipe, Terminal };

// `environment` changes the inherited environment: a value sets, none unsets.
// On a terminal (a pseudo-terminal in raw mode) `out` holds the bytes exactly
// as the program wrote them.
inline Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment = {},
                           Stdout stdoutTo = Stdout::Pipe) {
  std::vector<std::string> argvStorage = {program};
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStorage;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (environment.count(name) == 0) envStorage.push_back(entry);
  }
  for (const auto& [name, value] : environment) {
    if (value) envStorage.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  Finished result;
  if (stdoutTo == Stdout::Terminal) {
    if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) != 0) return result;
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(outPipe[1], &mode);
    cfmakeraw(&mode);
    tcsetattr(outPipe[1], TCSANOW, &mode);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc == 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(got));
        } else {  // end of the pipe, or EIO once the terminal's last writer is gone
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

// The whole of a file; empty when there is none.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace launchertest
