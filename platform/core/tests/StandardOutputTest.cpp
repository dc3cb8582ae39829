// Standard output is unbuffered on a terminal and buffered elsewhere, set up
// when libvexbase loads.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Runs the probe with standard output and standard error both on `fd` and
// gives what the other end `readFd` received.
std::string runProbe(int fd, int readFd) {
  pid_t child = fork();
  if (child == 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execl(RUNTIME_STDOUT_PROBE, RUNTIME_STDOUT_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  std::string out;
  char buffer[64];
  for (;;) {
    ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(readFd);
  return out;
}

}  // namespace

TEST(StandardOutput, UnbufferedOnATerminal) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(runProbe(terminal, controller), ".|");
}

TEST(StandardOutput, BufferedIntoAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(runProbe(fds[1], fds[0]), "|.");
}
