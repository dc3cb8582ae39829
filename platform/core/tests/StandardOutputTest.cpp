// Stdio's standard output is unbuffered on a terminal and buffered elsewhere,
// set up when libvexbase loads; progress marks go out as they are printed
// everywhere; a line of progress marks ends with a line break on a terminal
// only, and a console log line on the same terminal starts at the left edge.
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
#include <regex>
#include <sstream>
#include <string>

#include "vxtest/Paths.h"

namespace {

// Where the probe's standard output and standard error go: both to one
// terminal, pipe or file; standard output to a terminal and standard error
// to a pipe; standard output closed and standard error to a pipe.
enum class Output { Terminal, Pipe, File, TerminalApart, Closed };

std::string outputName(Output output) {
  switch (output) {
    case Output::Terminal: return "Terminal";
    case Output::Pipe: return "Pipe";
    case Output::File: return "File";
    case Output::TerminalApart: return "TerminalApart";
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
  std::string err;   // standard error, when it has a pipe of its own
};

// Runs the probe with `argument` (or none), its standard output and standard
// error as `output` says.
ProbeRun runProbe(Output output, const char* argument = nullptr) {
  int writeFd = -1;
  int readFd = -1;
  int errFds[2] = {-1, -1};
  std::string file;
  if (output == Output::TerminalApart && pipe2(errFds, O_CLOEXEC) != 0) return {};
  if (output == Output::Terminal || output == Output::TerminalApart) {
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
    } else if (output == Output::TerminalApart) {
      dup2(writeFd, STDOUT_FILENO);
      dup2(errFds[1], STDERR_FILENO);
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
  if (errFds[1] >= 0) close(errFds[1]);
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
  // The probe writes far less than a pipe holds: one end after the other.
  std::string received = readAll(readFd);
  close(readFd);
  if (errFds[0] >= 0) {
    run.err = readAll(errFds[0]);
    close(errFds[0]);
  }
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
        // Written as printed: the marks alone, before the "|".
        ProgressLineCase{Output::Pipe, "..|", ""},
        ProgressLineCase{Output::File, "..|", ""},
        ProgressLineCase{Output::TerminalApart, "..\n", "|"},
        // Nothing to write to: no crash, nothing else goes wrong.
        ProgressLineCase{Output::Closed, "", "|"}),
    [](const auto& info) { return outputName(info.param.output); });

// Each console log line as "<MESSAGE>", so that the rows can give the bytes
// around it exactly.
std::string withLinesShort(const std::string& text) {
  static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} core_stdout_probe\[\d+:\d+\] (\w*)\n)");
  return std::regex_replace(text, line, "<$1>");
}

class ReportAfterMarksTest : public ::testing::TestWithParam<ProgressLineCase> {};

// The probe's "..", "first", "second", ".", "third", end of the progress
// line, ".", end of the progress line, "|": on one terminal each report
// starts at the left edge, after exactly one line break where marks were
// last, and the end of the progress line adds one only where marks are
// left; anywhere else the bytes are what the probe wrote.
TEST_P(ReportAfterMarksTest, StartsAtTheLeftEdgeOfATerminalOnly) {
  const ProgressLineCase& c = GetParam();
  ProbeRun run = runProbe(c.output, "report");
  EXPECT_TRUE(exitedZero(run.status)) << run.status;
  EXPECT_EQ(withLinesShort(run.text), c.text);
  EXPECT_EQ(withLinesShort(run.err), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReportAfterMarksTest,
    ::testing::Values(
        ProgressLineCase{Output::Terminal, "..\n<first><second>.\n<third>.\n|", ""},
        // Into a pipe or a file the marks come as printed, between the
        // lines, with no line break added.
        ProgressLineCase{Output::Pipe, "..<first><second>.<third>.|", ""},
        ProgressLineCase{Output::File, "..<first><second>.<third>.|", ""},
        // Another descriptor for the reports: the marks' line is the
        // terminal's alone, and only its end adds a line break.
        ProgressLineCase{Output::TerminalApart, "...\n.\n", "<first><second><third>|"},
        ProgressLineCase{Output::Closed, "", "<first><second><third>|"}),
    [](const auto& info) { return outputName(info.param.output); });
