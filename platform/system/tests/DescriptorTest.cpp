// holdStandardDescriptors: which of 0, 1 and 2 a process was started
// without, and what fills them, so that the next file the process opens
// never gets a standard number. Each row runs in a child process of its own,
// which closes the row's descriptors, calls the function and describes what
// it finds on 0, 1 and 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "system/Descriptor.h"

namespace {

// What descriptor `fd` is, as the row expects it: "null" (the null device),
// "pipe-reads-eof", "pipe-writes-epipe", "pipe" (a pipe that still has its
// other end: the one the test gave the child), "closed" or "other".
std::string describe(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return errno == EBADF ? "closed" : "other";
  if (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3)) return "null";
  if (!S_ISFIFO(status.st_mode)) return "other";
  const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
  if (mode == O_RDONLY) {
    // A pipe with no writer left reads end of file at once; one with a
    // writer would wait, so it is asked without waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char byte;
    const ssize_t got = read(fd, &byte, 1);
    return got == 0 ? "pipe-reads-eof" : "pipe";
  }
  const ssize_t put = write(fd, "", 0) == 0 ? write(fd, "x", 1) : -1;
  if (put < 0 && errno == EPIPE) return "pipe-writes-epipe";
  return "pipe";
}

struct HoldRow {
  const char* what;
  std::vector<int> closed;  // closed in the child before the call
  const char* device;       // what the call opens on a closed descriptor
  const char* expected;     // the child's description
};

// In a child: close the row's descriptors, hold them, describe 0, 1 and 2
// and whether the next open(2) gets a standard number. The description
// goes back on a pipe above the standard numbers.
std::string runRow(const HoldRow& row) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  // The child's standard descriptors: a pipe of the test's for each, so that
  // one left open is known as such.
  int given[2];
  if (pipe(given) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_IGN);
    // Moved above the standard numbers first, so that no dup2 below
    // overwrites what another one still needs.
    const int out = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    const int readEnd = fcntl(given[0], F_DUPFD, 10);
    const int writeEnd = fcntl(given[1], F_DUPFD, 10);
    dup2(readEnd, 0);
    dup2(writeEnd, 1);
    dup2(writeEnd, 2);
    for (int fd : row.closed) close(fd);
    const unsigned bits = vx::system::holdStandardDescriptors(row.device);
    std::string text = "returned " + std::to_string(bits);
    for (int fd = 0; fd <= 2; ++fd) text += ", " + std::to_string(fd) + " " + describe(fd);
    const int next = open("/dev/null", O_RDONLY);
    text += next > 2 ? ", next above 2" : ", next " + std::to_string(next);
    ssize_t ignored = write(out, text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  close(given[0]);
  close(given[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return text;
}

TEST(StandardDescriptors, AClosedOneIsFilledSoThatNothingElseTakesItsNumber) {
  const HoldRow rows[] = {
      {"none closed", {}, "/dev/null", "returned 0, 0 pipe, 1 pipe, 2 pipe, next above 2"},
      {"standard input", {0}, "/dev/null", "returned 1, 0 null, 1 pipe, 2 pipe, next above 2"},
      {"standard output", {1}, "/dev/null", "returned 2, 0 pipe, 1 null, 2 pipe, next above 2"},
      {"standard error", {2}, "/dev/null", "returned 4, 0 pipe, 1 pipe, 2 null, next above 2"},
      {"output and error", {1, 2}, "/dev/null", "returned 6, 0 pipe, 1 null, 2 null, next above 2"},
      {"all three", {0, 1, 2}, "/dev/null", "returned 7, 0 null, 1 null, 2 null, next above 2"},
      // No null device (a bare chroot): a pipe with its other end closed.
      {"standard error, no device", {2}, "/nonexistent/null",
       "returned 4, 0 pipe, 1 pipe, 2 pipe-writes-epipe, next above 2"},
      {"input and error, no device", {0, 2}, "/nonexistent/null",
       "returned 5, 0 pipe-reads-eof, 1 pipe, 2 pipe-writes-epipe, next above 2"},
      {"all three, no device", {0, 1, 2}, "/nonexistent/null",
       "returned 7, 0 pipe-reads-eof, 1 pipe-writes-epipe, 2 pipe-writes-epipe, next above 2"},
  };
  for (const auto& row : rows) EXPECT_EQ(runRow(row), row.expected) << row.what;
}

}  // namespace
