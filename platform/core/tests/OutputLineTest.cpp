// Whole lines to standard output (VxWriteOutputLine), on real descriptors:
// a slow reader, one that has gone, one that stays away, a closed
// descriptor; counted apart from the console log's losses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/NonBlockingPipe.h"

namespace {

uint64_t lostSoFar(std::string* reason = nullptr) {
  char text[128];
  const uint64_t lost = VxOutputLostLines(text, sizeof text);
  if (reason != nullptr) *reason = text;
  return lost;
}

int writeLine(const std::string& line) { return VxWriteOutputLine(line.data(), line.size()); }

// A slow reader: every line waits for room and arrives whole, in order, from
// several threads at once; nothing is counted.
TEST(OutputLine, ASlowReaderGetsEveryLineWhole) {
  const uint64_t lostBefore = lostSoFar();
  const uint64_t consoleBefore = VxLogLostLines(nullptr, 0);
  const std::string padding(10000, '.');
  vxtest::NonBlockingPipe standardOutput(1, vxtest::NonBlockingPipe::Reader::Slow, 200, 1);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          EXPECT_EQ(writeLine(std::to_string(t) + " " + std::to_string(i) + " " + padding + "\n"), 0);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::string out = standardOutput.finish();
  std::vector<int> next(4, 0);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    const int t = line[0] - '0';
    ASSERT_TRUE(t >= 0 && t < 4) << line.substr(0, 20);
    EXPECT_EQ(line, std::to_string(t) + " " + std::to_string(next[t]++) + " " + padding);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 160u);
  EXPECT_EQ(lostSoFar(), lostBefore);
  EXPECT_EQ(VxLogLostLines(nullptr, 0), consoleBefore);
}

// Errors no wait cures give their errno at once and are counted, apart from
// the console log's; a line without its line break is refused and not
// counted.
TEST(OutputLine, AnErrorNoWaitCuresIsSaidAndCounted) {
  const uint64_t lostBefore = lostSoFar();
  const uint64_t consoleBefore = VxLogLostLines(nullptr, 0);
  {
    vxtest::NonBlockingPipe standardOutput(1, vxtest::NonBlockingPipe::Reader::Gone);
    EXPECT_EQ(writeLine("{}\n"), EPIPE);
    EXPECT_EQ(writeLine("{}\n"), EPIPE);
  }
  {
    vxtest::CaptureFd captured(1);
    const int saved = dup(1);
    close(1);
    EXPECT_EQ(writeLine("{}\n"), EBADF);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(writeLine("no line break"), EINVAL);
    EXPECT_EQ(VxWriteOutputLine(nullptr, 0), EINVAL);
    EXPECT_EQ(writeLine("written\n"), 0);
    EXPECT_EQ(captured.finish(), "written\n");
  }
  std::string reason;
  EXPECT_EQ(lostSoFar(&reason), lostBefore + 3);
  if (lostBefore == 0) {
    EXPECT_EQ(reason, "Broken pipe");
  }
  EXPECT_EQ(VxLogLostLines(nullptr, 0), consoleBefore);
}

// On the driven clock: a reader away for a while is waited for; one away
// for 30 seconds costs the waiting line (EAGAIN) and the next one at once,
// until a line goes out again.
TEST(OutputLine, AReaderAwayLongerThanTheStallLimitCostsOneWait) {
  vx::DrivenClock clock;
  vxtest::NonBlockingPipe standardOutput(1, vxtest::NonBlockingPipe::Reader::Held);
  const uint64_t lostBefore = lostSoFar();
  std::string arrived;

  standardOutput.fill();
  double start = clock.now();
  clock.scheduleAfter(5.0, [&] { arrived += standardOutput.drain(); });
  EXPECT_EQ(writeLine("waited 5 s\n"), 0);
  EXPECT_DOUBLE_EQ(clock.now() - start, 5.0);

  arrived += standardOutput.drain();
  standardOutput.fill();
  start = clock.now();
  EXPECT_EQ(writeLine("given up after 30 s\n"), EAGAIN);
  EXPECT_DOUBLE_EQ(clock.now() - start, 30.0);
  EXPECT_EQ(writeLine("given up at once\n"), EAGAIN);
  EXPECT_DOUBLE_EQ(clock.now() - start, 30.0);
  EXPECT_EQ(lostSoFar(), lostBefore + 2);

  arrived += standardOutput.drain();
  EXPECT_EQ(writeLine("back\n"), 0);
  arrived += standardOutput.finish();
  std::string lines;
  for (char c : arrived) {
    if (c != '#') lines.push_back(c);
  }
  EXPECT_EQ(lines, "waited 5 s\nback\n");
}

// On the driven clock: after one stall has cost a line, a reader that comes
// back and takes part of the next line is there again: the line waits for
// room as any other and arrives whole, not cut where the pipe was full.
TEST(OutputLine, AReaderBackAfterAStallThatTakesPartOfALineGetsItWhole) {
  vx::DrivenClock clock;
  vxtest::NonBlockingPipe standardOutput(1, vxtest::NonBlockingPipe::Reader::Held);
  const uint64_t lostBefore = lostSoFar();
  std::string arrived;

  standardOutput.fill();
  EXPECT_EQ(writeLine("given up after 30 s\n"), EAGAIN);
  EXPECT_EQ(lostSoFar(), lostBefore + 1);

  // Room for part of the line now, the rest as the reader reads on.
  arrived += standardOutput.drain();
  const std::string longLine = "long " + std::string(300000, 'x') + "\n";
  const double start = clock.now();
  for (int step = 1; step <= 10; ++step) {
    clock.scheduleAfter(2.0 * step, [&] { arrived += standardOutput.drain(); });
  }
  EXPECT_EQ(writeLine(longLine), 0);
  EXPECT_LT(clock.now() - start, 30.0);
  EXPECT_EQ(lostSoFar(), lostBefore + 1);
  arrived += standardOutput.finish();
  std::string lines;
  for (char c : arrived) {
    if (c != '#') lines.push_back(c);
  }
  EXPECT_EQ(lines, longLine);
}

}  // namespace
