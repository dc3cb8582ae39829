// e2e_stderr_pipe MODE... -- PROGRAM [ARGUMENTS...]: runs PROGRAM with its
// standard error on a pipe whose write end is non-blocking (O_NONBLOCK, as
// when a supervisor, a terminal or a CI runner that shares the descriptor set
// it), and copies what the pipe carries to its own standard error. Standard
// input and output are PROGRAM's as given. Modes:
//   slow AWAY_MS PACE_MS  the reader is away for AWAY_MS at the start, then
//                         reads at most 4 KiB at a time, PACE_MS apart, so
//                         the pipe stays full while PROGRAM writes faster
//   closed                the read end is closed before PROGRAM starts:
//                         every write to it fails with EPIPE
//   none                  no pipe: PROGRAM starts with standard error closed,
//                         as `2>&-` leaves it
// Exits with PROGRAM's exit status (128 + the signal when it was killed).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr, "usage: e2e_stderr_pipe slow AWAY_MS PACE_MS -- PROGRAM [ARGUMENTS...]\n"
                       "       e2e_stderr_pipe closed|none -- PROGRAM [ARGUMENTS...]\n");
  return 2;
}

void sleepMs(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool copyToStandardError(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  const bool slow = i < argc && std::strcmp(argv[i], "slow") == 0;
  const bool closed = i < argc && std::strcmp(argv[i], "closed") == 0;
  const bool none = i < argc && std::strcmp(argv[i], "none") == 0;
  if (!slow && !closed && !none) return usage();
  long awayMs = 0;
  long paceMs = 0;
  ++i;
  if (slow) {
    if (i + 1 >= argc) return usage();
    awayMs = std::strtol(argv[i++], nullptr, 10);
    paceMs = std::strtol(argv[i++], nullptr, 10);
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) return usage();
  char** program = argv + i + 1;

  // The program's death by a signal must not take the reader along, nor a
  // write to a closed pipe this helper.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "e2e_stderr_pipe: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  // O_NONBLOCK belongs to the open file description: the program's
  // standard error, a duplicate of this end, is non-blocking too.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  if (closed) {
    close(fds[0]);
    fds[0] = -1;
  }

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "e2e_stderr_pipe: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    // Killed with this helper, so that a run stopped from outside leaves
    // nothing behind; and started with SIGPIPE at its default, as from a
    // shell.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    if (none) {
      close(STDERR_FILENO);
    } else {
      dup2(fds[1], STDERR_FILENO);
    }
    execvp(program[0], program);
    _exit(127);
  }
  close(fds[1]);

  if (slow) {
    sleepMs(awayMs);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // every writer has gone
      if (!copyToStandardError(buffer, static_cast<std::size_t>(n))) break;
      sleepMs(paceMs);
    }
    close(fds[0]);
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
