// Standard error and standard output that take nothing, on real
// descriptors left blocking: a pipe whose reader stopped, a FIFO nobody
// reads, a stream socket whose peer stopped reading, the journal's native
// socket nobody reads. On the driven clock a waiting line is given up after
// the stall bound, at once after a stop (plus the grace the stop leaves), and
// never shows in part; marks never wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/StopRequest.h"
#include "system/Journal.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/JournalStream.h"
#include "vxtest/LogReceivers.h"

namespace {

enum class Stuck { Pipe, Fifo, Socket, Journal };

const char* stuckName(Stuck stuck) {
  switch (stuck) {
    case Stuck::Pipe:
      return "Pipe";
    case Stuck::Fifo:
      return "Fifo";
    case Stuck::Socket:
      return "Socket";
    case Stuck::Journal:
      return "Journal";
  }
  return "?";
}

void setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_GE(flags, 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)), 0);
}

// Reads what `fd` holds now, without waiting.
std::string readAll(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t m = read(fd, buffer, sizeof buffer);
      if (m <= 0) break;
      out.append(buffer, static_cast<std::size_t>(m));
      continue;
    }
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// One of the process's descriptors (1 or 2) on something that takes
// nothing until the test drains it. The descriptor the process writes stays
// blocking, as a shell, a service manager or a terminal leaves it.
class StuckDescriptor {
 public:
  StuckDescriptor(int fd, Stuck stuck) : fd_(fd), stuck_(stuck) {
    saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    signal(SIGPIPE, SIG_IGN);
    int written = -1;
    switch (stuck) {
      case Stuck::Pipe: {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        reader_ = ends[0];
        written = ends[1];
        break;
      }
      case Stuck::Fifo: {
        folder_ = std::filesystem::temp_directory_path() / ("vx-fifo-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        const std::string path = folder_ + "/fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        written = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        break;
      }
      case Stuck::Socket:
      case Stuck::Journal: {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        written = ends[0];
        reader_ = ends[1];
        break;
      }
    }
    EXPECT_GE(written, 0);
    if (stuck == Stuck::Pipe) setNonBlocking(reader_, true);
    if (stuck == Stuck::Journal) {
      // Named before the descriptor moves: the writer looks at the variable
      // when it finds a new descriptor.
      journal_ = std::make_unique<vxtest::JournalReceiver>();
      journalStream_ = std::make_unique<vxtest::ScopedEnvironment>("JOURNAL_STREAM", vxtest::deviceAndInode(written));
      filler_ = vx::system::connectJournal(journal_->socketPath().c_str());
      EXPECT_GE(filler_, 0);
    }
    EXPECT_EQ(dup2(written, fd_), fd_);
    close(written);
  }

  ~StuckDescriptor() {
    dup2(saved_, fd_);
    close(saved_);
    if (reader_ >= 0) close(reader_);
    if (filler_ >= 0) close(filler_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    signal(SIGPIPE, SIG_DFL);
  }

  // Until it takes nothing more.
  void fill() {
    if (stuck_ == Stuck::Journal) {
      const std::string entry = "MESSAGE=filler\n";
      while (send(filler_, entry.data(), entry.size(), MSG_DONTWAIT) > 0) {
      }
      return;
    }
    const std::string filler(4096, '#');
    if (stuck_ == Stuck::Socket) {
      while (send(fd_, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
      }
      while (send(fd_, filler.data(), 1, MSG_DONTWAIT) > 0) {
      }
      return;
    }
    setNonBlocking(fd_, true);
    while (write(fd_, filler.data(), filler.size()) > 0) {
    }
    while (write(fd_, filler.data(), 1) > 0) {
    }
    setNonBlocking(fd_, false);
  }

  // What came, filler left out: the stream's bytes, or each entry's MESSAGE
  // and a line break.
  std::string drain() {
    std::string out;
    if (stuck_ == Stuck::Journal) {
      while (auto entry = journal_->receive(0)) {
        if ((*entry)["MESSAGE"] != "filler") out += (*entry)["MESSAGE"] + "\n";
      }
      return out + readAll(reader_);
    }
    for (char c : readAll(reader_)) {
      if (c != '#') out.push_back(c);
    }
    return out;
  }

 private:
  int fd_;
  Stuck stuck_;
  int saved_ = -1;
  int reader_ = -1;
  int filler_ = -1;
  std::string folder_;
  std::unique_ptr<vxtest::JournalReceiver> journal_;
  std::unique_ptr<vxtest::ScopedEnvironment> journalStream_;
};

struct Row {
  Stuck stuck;
  int fd;  // 2: the console log; 1: VxWriteOutputLine
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(stuckName(info.param.stuck)) + (info.param.fd == 2 ? "StandardError" : "StandardOutput");
}

// The line as the descriptor's reader sees it: the console log's carries a
// prefix, so only its message is compared.
std::string messagesOf(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const std::size_t bracket = line.find("] ");
    if (line.size() > 24 && line[4] == '-' && bracket != std::string::npos) line = line.substr(bracket + 2);
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

class StuckOutputTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    stuck.emplace(GetParam().fd, GetParam().stuck);
    before = lost();
    stuck->fill();
    start = clock.now();
  }
  void TearDown() override {
    stuck.reset();
    vx::stop::clear();
  }

  // Writes `message` as the row's writer does; 0 when it went out.
  int say(const std::string& message) {
    if (GetParam().fd == 2) {
      const uint64_t before = VxLogLostLines(nullptr, 0);
      VxLog(VXSTR("%s"), message.c_str());
      return VxLogLostLines(nullptr, 0) == before ? 0 : EAGAIN;
    }
    const std::string line = message + "\n";
    return VxWriteOutputLine(line.data(), line.size());
  }

  uint64_t lost() const {
    return GetParam().fd == 2 ? VxLogLostLines(nullptr, 0) : VxOutputLostLines(nullptr, 0);
  }

  struct Lines {
    std::string waiting;  // given up once the wait's bound has passed
    std::string next;     // given up at once, the wait already spent
    std::string back;     // goes out whole once the descriptor has room
  };

  // On the full descriptor: the waiting line is given up `after` seconds
  // from the start and the next one at once; both are counted, neither
  // shows, and a line after the drain arrives whole.
  void expectTwoGivenUpThenRoom(double after, const Lines& lines) {
    EXPECT_EQ(say(lines.waiting), EAGAIN);
    EXPECT_DOUBLE_EQ(clock.now() - start, after);
    EXPECT_EQ(say(lines.next), EAGAIN);
    EXPECT_DOUBLE_EQ(clock.now() - start, after);
    EXPECT_EQ(lost(), before + 2);
    EXPECT_EQ(stuck->drain(), "");
    EXPECT_EQ(say(lines.back), 0);
    EXPECT_EQ(messagesOf(stuck->drain()), lines.back + "\n");
  }

  vx::DrivenClock clock;
  // The row's descriptor, full from the start; what the row's writer had
  // lost before, and the clock then.
  std::optional<StuckDescriptor> stuck;
  uint64_t before = 0;
  double start = 0;
};

// Thirty seconds of nothing give the waiting line up, the next one at once;
// once the descriptor takes lines again they arrive whole, and nothing of
// the lost ones shows.
TEST_P(StuckOutputTest, ABlockingDescriptorThatTakesNothingCostsOneStallBound) {
  expectTwoGivenUpThenRoom(30.0, {"given up after 30 s", "given up at once", "back"});
}

// A stop ends the wait at once: the line waiting then, and every line after
// it that finds the descriptor full, gets the stop's grace and no more.
TEST_P(StuckOutputTest, AStopEndsTheWaitWithinItsGrace) {
  ASSERT_TRUE(vx::stop::prepare());
  clock.scheduleAfter(5.0, [] { vx::stop::request(); });
  // A descriptor with room still takes lines after the stop.
  expectTwoGivenUpThenRoom(5.0 + vx::stop::kGraceSeconds, {"waiting at the stop", "after the stop", "room again"});
}

// A reader that is only slow gets the line within the grace.
TEST_P(StuckOutputTest, AReaderBackWithinTheGraceGetsTheLine) {
  ASSERT_TRUE(vx::stop::prepare());
  std::string arrived;
  clock.scheduleAfter(1.0, [] { vx::stop::request(); });
  clock.scheduleAfter(1.0 + vx::stop::kGraceSeconds / 2, [&] { arrived += stuck->drain(); });
  EXPECT_EQ(say("in time"), 0);
  EXPECT_DOUBLE_EQ(clock.now() - start, 1.0 + vx::stop::kGraceSeconds / 2);
  arrived += stuck->drain();
  EXPECT_EQ(messagesOf(arrived), "in time\n");
  EXPECT_EQ(lost(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, StuckOutputTest,
                         ::testing::Values(Row{Stuck::Pipe, 2}, Row{Stuck::Fifo, 2}, Row{Stuck::Socket, 2},
                                           Row{Stuck::Journal, 2}, Row{Stuck::Pipe, 1}, Row{Stuck::Fifo, 1},
                                           Row{Stuck::Socket, 1}, Row{Stuck::Journal, 1}),
                         rowName);

// A line longer than a pipe takes at once, given up part way: the reader's
// line is ended before the next one, which arrives whole.
TEST(StuckOutput, ALineGivenUpPartWayIsEndedBeforeTheNext) {
  vx::DrivenClock clock;
  StuckDescriptor stuck(1, Stuck::Pipe);
  const std::string longLine(200000, 'x');
  EXPECT_EQ(VxWriteOutputLine((longLine + "\n").data(), longLine.size() + 1), EAGAIN);
  const std::string part = stuck.drain();
  ASSERT_FALSE(part.empty());
  EXPECT_LT(part.size(), longLine.size());
  EXPECT_EQ(VxWriteOutputLine("next\n", 5), 0);
  EXPECT_EQ(stuck.drain(), "\nnext\n");
}

// Marks wait for nothing: a standard output that takes nothing keeps them,
// and they arrive, in order, once it takes bytes again; the end of the
// progress line gives those still kept a line's wait.
TEST(StuckOutput, ProgressMarksNeverWait) {
  vx::DrivenClock clock;
  for (Stuck kind : {Stuck::Pipe, Stuck::Fifo, Stuck::Socket}) {
    SCOPED_TRACE(stuckName(kind));
    StuckDescriptor stuck(1, kind);
    stuck.fill();
    const double start = clock.now();
    vx::writeProgressMark(".");
    vx::writeProgressMark(".");
    vx::writeProgressMark(".");
    EXPECT_DOUBLE_EQ(clock.now(), start);
    EXPECT_EQ(stuck.drain(), "");
    vx::writeProgressMark(":");
    EXPECT_EQ(stuck.drain(), "...:");

    // The end of the progress line waits for the marks kept, as a line
    // would wait.
    stuck.fill();
    vx::writeProgressMark(".");
    std::string arrived;
    const double end = clock.now();
    clock.scheduleAfter(2.0, [&] { arrived += stuck.drain(); });
    vx::endProgressLine();
    EXPECT_DOUBLE_EQ(clock.now() - end, 2.0);
    arrived += stuck.drain();
    EXPECT_EQ(arrived, ".");
  }
}

}  // namespace
