// The report a thread gathers while it handles one notification
// (console::ReportScope): its lines go to standard error together when it
// ends, in one write of whole lines where a pipe takes them at once; a packet
// pipe on descriptor 2 shows each write as one read.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ConsoleLine.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"

namespace {

// Descriptors 2 (and with `alsoOutput` 1) on one packet pipe for the scope.
class PacketPipe {
 public:
  explicit PacketPipe(bool alsoOutput = false) : alsoOutput_(alsoOutput) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_DIRECT | O_CLOEXEC), 0) << std::strerror(errno);
    reader_ = fds[0];
    fcntl(reader_, F_SETFL, O_NONBLOCK);
    savedError_ = dup(2);
    savedOutput_ = dup(1);
    dup2(fds[1], 2);
    if (alsoOutput_) dup2(fds[1], 1);
    close(fds[1]);
  }
  ~PacketPipe() {
    restore();
    close(reader_);
  }
  void restore() {
    if (savedError_ < 0) return;
    dup2(savedError_, 2);
    dup2(savedOutput_, 1);
    close(savedError_);
    close(savedOutput_);
    savedError_ = -1;
  }
  // One entry per write that has come so far.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    char buffer[65536];
    for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) out.emplace_back(buffer, n);
    return out;
  }
  int reader() const { return reader_; }

 private:
  bool alsoOutput_;
  int reader_ = -1;
  int savedError_ = -1;
  int savedOutput_ = -1;
};

// The messages of a write's console lines, each of which must be whole and
// carry its own prefix; a line without the prefix as it is.
std::vector<std::string> messages(const std::string& write) {
  static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[\s]+\[\d+:\d+\] )");
  std::vector<std::string> out;
  EXPECT_TRUE(!write.empty() && write.back() == '\n') << "a write ends with a whole line: " << write;
  std::size_t at = 0;
  while (at < write.size()) {
    std::size_t end = write.find('\n', at);
    if (end == std::string::npos) end = write.size();
    out.push_back(std::regex_replace(write.substr(at, end - at), prefix, ""));
    at = end + 1;
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(Report, GoesOutInOneWriteWhenItEnds) {
  PacketPipe pipe;
  {
    vx::console::ReportScope report;
    VxLog(VXSTR("New Sync Plan Started"));
    VxLog(VXSTR("Following Clients are involved in this Sync:"));
    VxLog(VXSTR("     A"));
    pollfd readable{pipe.reader(), POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 0) << "nothing goes out before the report ends";
  }
  VxLog(VXSTR("outside: at once"));
  const std::vector<std::string> writes = pipe.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(messages(writes[0]), (Lines{"New Sync Plan Started", "Following Clients are involved in this Sync:", "     A"}));
  EXPECT_EQ(messages(writes[1]), (Lines{"outside: at once"}));
}

// Nested scopes make one report, written when the outermost ends; what a
// handler raises still passes the end, so its lines are written.
TEST(Report, TheOutermostScopeWritesAlsoWhenAHandlerRaises) {
  PacketPipe pipe;
  try {
    vx::console::ReportScope outer;
    VxLog(VXSTR("one"));
    {
      vx::console::ReportScope inner;
      VxLog(VXSTR("two"));
    }
    EXPECT_TRUE(pipe.writes().empty());
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  const std::vector<std::string> writes = pipe.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), (Lines{"one", "two"}));
}

// A report larger than a pipe takes atomically: writes of whole lines, each
// at most PIPE_BUF bytes, every line once and in order.
TEST(Report, ALargeReportIsWrittenInWholeLinesOfAtMostPipeBuf) {
  PacketPipe pipe;
  const std::string padding(90, 'p');
  {
    vx::console::ReportScope report;
    for (int i = 0; i < 200; ++i) VxLog(VXSTR("%d %s"), i, padding.c_str());
  }
  const std::vector<std::string> writes = pipe.writes();
  EXPECT_GT(writes.size(), 1u);
  int next = 0;
  for (const std::string& write : writes) {
    EXPECT_LE(write.size(), static_cast<std::size_t>(PIPE_BUF));
    for (const std::string& message : messages(write)) EXPECT_EQ(message, std::to_string(next++) + " " + padding);
  }
  EXPECT_EQ(next, 200);
}

// A report that cannot be written counts each of its lines.
TEST(Report, ItsLostLinesAreCountedOneByOne) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  const int saved = dup(2);
  dup2(fds[1], 2);
  close(fds[1]);
  signal(SIGPIPE, SIG_IGN);
  const uint64_t before = VxLogLostLines(nullptr, 0);
  {
    vx::console::ReportScope report;
    for (int i = 0; i < 4; ++i) VxLog(VXSTR("lost %d"), i);
  }
  const uint64_t after = VxLogLostLines(nullptr, 0);
  dup2(saved, 2);
  close(saved);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(after, before + 4);
}

// A line for standard output in the middle of a report: the report's lines
// so far go first, so that one descriptor for both shows them in the order
// they were made.
TEST(Report, AnOutputLineComesAfterTheLinesLoggedBeforeIt) {
  PacketPipe pipe(true);
  {
    vx::console::ReportScope report;
    VxLog(VXSTR("first"));
    VxLog(VXSTR("second"));
    EXPECT_EQ(VxWriteOutputLine("{}\n", 3), 0);
    VxLog(VXSTR("third"));
  }
  pipe.restore();
  const std::vector<std::string> writes = pipe.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(messages(writes[0]), (Lines{"first", "second"}));
  EXPECT_EQ(writes[1], "{}\n");
  EXPECT_EQ(messages(writes[2]), (Lines{"third"}));
}

}  // namespace
