// Standard output is unbuffered on a terminal and buffered elsewhere, set up
// when libvexbase loads; a line of progress marks ends with a line break on a
// terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "vxtest/Paths.h"

namespace {

// Where the probe's standard output and standard error go.
enum class Output { Terminal, Pipe, File, Closed };

std::string outputName(Output output) {
  switch (output) {
    case Output::Terminal: return "Terminal";
    case Output::Pipe: return "Pipe";
    case Output::File: return "File";
    case Output::Closed: return "Closed";
  }
  return "?";
}

std::string readAll(int fd) {
  std::string out;
  char buffer[64];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
  }
  return out;
}

struct ProbeRun {
  int status = -1;
  std::string text;  // what reached the other end (standard output, then standard error when shared)
  std::string err;   // standard error, when the output is closed
};

// Runs the probe with `argument` (or none), standard output and standard error
// both on `output`; a closed standard output leaves standard error on a pipe.
ProbeRun runProbe(Output output, const char* argument = nullptr) {
  int writeFd = -1;
  int readFd = -1;
  std::string file;
  if (output == Output::Terminal) {
    if (openpty(&readFd, &writeFd, nullptr, nullptr, nullptr) != 0) return {};
    // Raw, so the bytes arrive as written (no LF to CR LF on the way).
    termios mode{};
    tcgetattr(writeFd, &mode);
    cfmakeraw(&mode);
    tcsetattr(writeFd, TCSANOW, &mode);
  } else if (output == Output::File) {
    file = vxtest::makeTempDir("stdout-probe") + "/out";
    writeFd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    readFd = fds[0];
    writeFd = fds[1];
  }
  pid_t child = fork();
  if (child == 0) {
    if (output == Output::Closed) {
      dup2(writeFd, STDERR_FILENO);
      close(STDOUT_FILENO);
    } else {
      dup2(writeFd, STDOUT_FILENO);
      dup2(writeFd, STDERR_FILENO);
    }
    if (argument == nullptr) {
      execl(RUNTIME_STDOUT_PROBE, RUNTIME_STDOUT_PROBE, static_cast<char*>(nullptr));
    } else {
      execl(RUNTIME_STDOUT_PROBE, RUNTIME_STDOUT_PROBE, argument, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(writeFd);
  ProbeRun run;
  if (output == Output::File) {
    int status = 0;
    waitpid(child, &status, 0);
    run.status = status;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.text = text.str();
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    return run;
  }
  std::string received = readAll(readFd);
  close(readFd);
  waitpid(child, &run.status, 0);
  (output == Output::Closed ? run.err : run.text) = received;
  return run;
}

bool exitedZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

TEST(StandardOutput, UnbufferedOnATerminal) {
  ProbeRun run = runProbe(Output::Terminal);
  EXPECT_TRUE(exitedZero(run.status)) << run.status;
  EXPECT_EQ(run.text, ".|");
}

TEST(StandardOutput, BufferedIntoAPipe) {
  ProbeRun run = runProbe(Output::Pipe);
  EXPECT_TRUE(exitedZero(run.status)) << run.status;
  EXPECT_EQ(run.text, "|.");
}

// Each row: where standard output goes, and what the probe's "..", the end of
// the progress line and its "|" on standard error give there.
struct ProgressLineCase {
  Output output;
  const char* text;
  const char* err;
};

void PrintTo(const ProgressLineCase& c, std::ostream* os) {
  *os << "standard output: " << outputName(c.output) << ", gives " << ::testing::PrintToString(std::string(c.text));
  if (*c.err != '\0') *os << ", standard error " << ::testing::PrintToString(std::string(c.err));
}

class ProgressLineTest : public ::testing::TestWithParam<ProgressLineCase> {};

TEST_P(ProgressLineTest, EndsWithALineBreakOnATerminalOnly) {
  const ProgressLineCase& c = GetParam();
  ProbeRun run = runProbe(c.output, "progress");
  EXPECT_TRUE(exitedZero(run.status)) << run.status;
  EXPECT_EQ(run.text, c.text);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressLineTest,
    ::testing::Values(
        // Unbuffered: the marks and the line break come before the "|".
        ProgressLineCase{Output::Terminal, "..\n|", ""},
        // Buffered: the marks alone, flushed at exit after the "|".
        ProgressLineCase{Output::Pipe, "|..", ""},
        ProgressLineCase{Output::File, "|..", ""},
        // Nothing to write to: no crash, nothing else goes wrong.
        ProgressLineCase{Output::Closed, "", "|"}),
    [](const auto& info) { return outputName(info.param.output); });
