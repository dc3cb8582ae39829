// The console log, on real descriptors: standard error redirected to a file,
// to a packet pipe or to a non-blocking pipe.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestObjects.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/NonBlockingPipe.h"

namespace {

struct Line {
  std::string date;  // "YYYY-MM-DD HH:MM:SS"
  std::string program;
  long pid = 0;
  long tid = 0;
  std::string message;
};

// Splits a capture into its lines, each of which must have the log's shape.
std::vector<Line> parseLines(const std::string& captured) {
  static const std::regex shape(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3} ([^\[\s]+)\[(\d+):(\d+)\] (.*))");
  std::vector<Line> lines;
  EXPECT_TRUE(captured.empty() || captured.back() == '\n') << "the last line ends with a newline";
  std::istringstream in(captured);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch match;
    if (!std::regex_match(text, match, shape)) {
      ADD_FAILURE() << "not a log line: " << text;
      continue;
    }
    lines.push_back(Line{match[1], match[2], std::stol(match[3]), std::stol(match[4]), match[5]});
  }
  return lines;
}

RefPtr<VxString> fromUtf16(std::u16string_view text) {
  return adopt(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
}

time_t localSeconds(const std::string& date) {
  tm local{};
  EXPECT_NE(strptime(date.c_str(), "%Y-%m-%d %H:%M:%S", &local), nullptr) << date;
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace

TEST(VxLog, LineCarriesLocalTimeProgramPidTidAndMessage) {
  vxtest::CaptureFd standardError(2);
  const time_t before = time(nullptr);
  VxLog(VXSTR("New Sync Plan Started"));
  const time_t after = time(nullptr);
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].program, program_invocation_short_name);
  EXPECT_EQ(lines[0].pid, getpid());
  EXPECT_EQ(lines[0].tid, gettid());
  EXPECT_EQ(lines[0].message, "New Sync Plan Started");
  const time_t written = localSeconds(lines[0].date);
  EXPECT_GE(written, before - 1) << "local time, not UTC";
  EXPECT_LE(written, after + 1) << "local time, not UTC";
}

TEST(VxLog, FormatsLikeInitWithFormat) {
  vxtest::LiveObjectCheck check;
  vxtest::CaptureFd standardError(2);
  VxLog(VXSTR("     %@ %s %lu %@"), VXSTR("client"), "entity", 42ul, static_cast<VxObject*>(nullptr));
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "     client entity 42 (null)");

  vxtest::CaptureFd again(2);
  VxLog(nullptr);
  const std::vector<Line> empty = parseLines(again.finish());
  ASSERT_EQ(empty.size(), 1u) << "a null format still makes one line";
  EXPECT_EQ(empty[0].message, "");
}

// The escaping itself, every class of character under the console log's
// rules, is base/tests/EscapeTest.cpp's table. These rows hold the log's own
// way to it: the UTF-16 of a string (pairs, a lone surrogate), the run of
// printable ASCII copied as it is (and its edges, 0x1F and DEL), the format.
TEST(VxLog, ControlCharactersAreEscapedSoOneCallIsOneLine) {
  vxtest::LiveObjectCheck check;
  const struct {
    std::u16string message;
    std::string written;
  } rows[] = {
      {u"a\nb", "a\\nb"},
      {std::u16string(u"nul \0 in", 8), "nul \\x00 in"},
      {u"\x01\x1f", "\\x01\\x1f"},
      {u"\x1b[31mred", "\\x1b[31mred"},
      {u"del \x7f", "del \\x7f"},
      {u"C1 \u0085 \u009f", "C1 \\x85 \\x9f"},
      {u"back\\slash \\n kept", "back\\slash \\n kept"},
      {u"caf\u00e9 \u20ac \U0001F600", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {u"lone \xD800!", "lone \xEF\xBF\xBD!"},
      {u"forged\n2026-12-22 15:48:11.123 plan-observer[1:1] x",
       "forged\\n2026-12-22 15:48:11.123 plan-observer[1:1] x"},
  };
  for (const auto& row : rows) {
    RefPtr<VxString> message = fromUtf16(row.message);
    vxtest::CaptureFd standardError(2);
    VxLog(VXSTR("%@"), message.get());
    const std::string captured = standardError.finish();
    const std::vector<Line> lines = parseLines(captured);
    ASSERT_EQ(lines.size(), 1u) << captured;
    EXPECT_EQ(lines[0].message, row.written);
  }

  vxtest::CaptureFd standardError(2);
  VxLog(VXSTR("in the format:\t%s\n"), "and\rin an argument");
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "in the format:\\tand\\rin an argument\\n");
}

TEST(VxLog, EachCallIsOneWrite) {
  // A packet pipe gives back one write per read, so a line that arrives in
  // one read was written with one write.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_DIRECT | O_CLOEXEC), 0) << strerror(errno);
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], 2), 2);
  const std::string longText(3000, 'x');
  VxLog(VXSTR("first %s"), longText.c_str());
  VxLog(VXSTR("second"));
  dup2(saved, 2);
  close(saved);
  close(fds[1]);

  std::vector<std::string> reads;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) reads.emplace_back(buffer, n);
  close(fds[0]);
  ASSERT_EQ(reads.size(), 2u);
  const std::vector<Line> first = parseLines(reads[0]);
  const std::vector<Line> second = parseLines(reads[1]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].message, "first " + longText);
  EXPECT_EQ(second[0].message, "second");
}

TEST(VxLog, ConcurrentWritersNeverInterleaveWithinALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const std::string padding(150, '.');
  std::vector<long> tids(kThreads);
  vxtest::CaptureFd standardError(2);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        tids[t] = gettid();
        for (int i = 0; i < kLines; ++i) VxLog(VXSTR("thread %d line %d %s end"), t, i, padding.c_str());
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::map<int, int> nextLine;  // per thread: lines come in call order
  for (const Line& line : lines) {
    int t = -1;
    int i = -1;
    char tail[256] = "";
    ASSERT_EQ(sscanf(line.message.c_str(), "thread %d line %d %255s", &t, &i, tail), 3) << line.message;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.message;
    EXPECT_EQ(line.message, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding + " end");
    EXPECT_EQ(line.tid, tids[t]);
    EXPECT_EQ(i, nextLine[t]++);
  }
}

TEST(VxLog, DescriptionThatLogsWritesItsOwnLineFirst) {
  vxtest::LiveObjectCheck check;
  RefPtr<LoggingObject> object = adopt(static_cast<LoggingObject*>(LoggingObject::alloc()->init()));
  vxtest::CaptureFd standardError(2);
  VxLog(VXSTR("[%@]"), object.get());
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "inner");
  EXPECT_EQ(lines[1].message, "[outer]");
}

TEST(VxLog, ForkedChildWritesItsOwnPidAndTid) {
  vxtest::CaptureFd standardError(2);
  VxLog(VXSTR("parent"));  // the parent's pid and tid are cached now
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VxLog(VXSTR("child"));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].pid, getpid());
  EXPECT_EQ(lines[1].message, "child");
  EXPECT_EQ(lines[1].pid, child);
  EXPECT_EQ(lines[1].tid, child);
}

namespace {

VxString* createFormatted(VxString* formatString, ...) {
  va_list arguments;
  va_start(arguments, formatString);
  VxString* string = VxString::alloc()->initWithFormat(formatString, arguments);
  va_end(arguments);
  return string;
}

// Formats and logs from a thread_local destructor that runs after the
// thread's own formatting and log buffers are gone.
struct FormatsWhenDestroyed {
  ~FormatsWhenDestroyed() {
    RefPtr<VxString> text = adopt(createFormatted(VXSTR("late %d"), 2));
    VxLog(VXSTR("%@ from a thread_local destructor"), text.get());
  }
};

}  // namespace

TEST(VxLog, StillWritesAfterTheThreadsBuffersAreGone) {
  vxtest::CaptureFd standardError(2);
  std::thread([] {
    thread_local FormatsWhenDestroyed late;  // made first, so destroyed last
    static_cast<void>(&late);
    RefPtr<VxString> early = adopt(createFormatted(VXSTR("early %d"), 1));
    VxLog(VXSTR("%@"), early.get());
  }).join();
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "early 1");
  EXPECT_EQ(lines[1].message, "late 2 from a thread_local destructor");
}

// MARK: A full or failing standard error

namespace {

uint64_t lostSoFar(std::string* reason = nullptr) {
  char text[256];
  const uint64_t lost = VxLogLostLines(text, sizeof text);
  if (reason != nullptr) *reason = text;
  return lost;
}

}  // namespace

// A non-blocking standard error whose reader is slower than the writers:
// each line waits for room, so every line arrives, whole and in order, and
// none is counted lost. Lines longer than a pipe takes at once go out in
// pieces, and the pieces of two threads' lines never mix.
TEST(VxLogFullStandardError, ASlowReaderGetsEveryLineWhole) {
  struct Row {
    const char* name;
    int threads;
    int lines;
    std::size_t padding;
  } const rows[] = {
      {"one thread, short lines", 1, 3000, 100},
      {"four threads, lines longer than PIPE_BUF", 4, 40, 10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t lostBefore = lostSoFar();
    const std::string padding(row.padding, '.');
    vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Slow, 200, 1);
    {
      std::vector<std::thread> threads;
      for (int t = 0; t < row.threads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < row.lines; ++i) VxLog(VXSTR("thread %d line %d %s end"), t, i, padding.c_str());
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    const std::vector<Line> lines = parseLines(standardError.finish());
    ASSERT_EQ(lines.size(), static_cast<size_t>(row.threads * row.lines));
    std::map<int, int> nextLine;
    for (const Line& line : lines) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(sscanf(line.message.c_str(), "thread %d line %d", &t, &i), 2) << line.message.substr(0, 80);
      ASSERT_EQ(line.message, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding + " end");
      EXPECT_EQ(i, nextLine[t]++);
    }
    EXPECT_EQ(lostSoFar(), lostBefore);
  }
}

// A reader that has gone: the write fails with EPIPE, which no wait cures.
// The line is counted at once and the caller goes on.
TEST(VxLogFullStandardError, LinesToAReaderThatHasGoneAreCounted) {
  const uint64_t lostBefore = lostSoFar();
  {
    vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Gone);
    for (int i = 0; i < 3; ++i) VxLog(VXSTR("line %d"), i);
  }
  std::string reason;
  EXPECT_EQ(lostSoFar(&reason), lostBefore + 3);
  // The reason is the first loss's: this test's when it ran alone.
  if (lostBefore == 0) {
    EXPECT_EQ(reason, "Broken pipe");
  }

  vxtest::CaptureFd working(2);
  VxLog(VXSTR("and on"));
  EXPECT_EQ(parseLines(working.finish()).size(), 1u);
  EXPECT_EQ(lostSoFar(), lostBefore + 3) << "a line written is not counted";
}

// On the driven clock: a full standard error is waited for until its reader
// takes something, however late within 30 seconds; a reader away for longer
// costs the line that waits for it, and the lines after it that find the
// pipe still full are given up at once, until one goes out again.
TEST(VxLogFullStandardError, AReaderAwayLongerThanTheStallLimitCostsOneWait) {
  vx::DrivenClock clock;
  vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Held);
  std::string arrived;
  const uint64_t lostBefore = lostSoFar();

  // Away for 5 s: the line waits for it and arrives.
  standardError.fill();
  double start = clock.now();
  clock.scheduleAfter(5.0, [&] { arrived += standardError.drain(); });
  VxLog(VXSTR("waited 5 s"));
  EXPECT_DOUBLE_EQ(clock.now() - start, 5.0);
  EXPECT_EQ(lostSoFar(), lostBefore);

  // Away for good: 30 s, then the line is given up; the next one at once.
  arrived += standardError.drain();
  standardError.fill();
  start = clock.now();
  VxLog(VXSTR("given up after 30 s"));
  EXPECT_DOUBLE_EQ(clock.now() - start, 30.0);
  VxLog(VXSTR("given up at once"));
  EXPECT_DOUBLE_EQ(clock.now() - start, 30.0);
  std::string reason;
  EXPECT_EQ(lostSoFar(&reason), lostBefore + 2);
  if (lostBefore == 0) {
    EXPECT_EQ(reason, "it took nothing for 30 seconds");
  }

  // Back: the next line goes out, and a later full pipe is waited for again.
  arrived += standardError.drain();
  VxLog(VXSTR("back"));
  standardError.fill();
  start = clock.now();
  clock.scheduleAfter(29.0, [&] { arrived += standardError.drain(); });
  VxLog(VXSTR("waited 29 s"));
  EXPECT_DOUBLE_EQ(clock.now() - start, 29.0);
  EXPECT_EQ(lostSoFar(), lostBefore + 2);

  arrived += standardError.finish();
  arrived.erase(std::remove(arrived.begin(), arrived.end(), '#'), arrived.end());
  std::vector<std::string> messages;
  for (const Line& line : parseLines(arrived)) messages.push_back(line.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"waited 5 s", "back", "waited 29 s"}));
}

// A line longer than the pipe holds goes out in part before the reader stays
// away; when the reader is back, the next line ends the torn one first, so
// that it still arrives as a line of its own.
TEST(VxLogFullStandardError, ALineCutShortIsEndedBeforeTheNext) {
  vx::DrivenClock clock;
  vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Held);
  const uint64_t lostBefore = lostSoFar();
  const std::string longText(100000, 'x');
  VxLog(VXSTR("%s"), longText.c_str());
  EXPECT_EQ(lostSoFar(), lostBefore + 1);
  const std::string torn = standardError.drain();
  ASSERT_FALSE(torn.empty());
  EXPECT_NE(torn.back(), '\n');
  VxLog(VXSTR("next"));
  const std::string after = standardError.finish();
  ASSERT_EQ(after.front(), '\n');
  const std::vector<Line> lines = parseLines(after.substr(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "next");
  EXPECT_EQ(lostSoFar(), lostBefore + 1);
}

// A process started without standard error: once the host says so, no line
// reaches descriptor 2 (whatever holds that number now) and each counts as
// lost with that reason. In a child, since the state lasts for the process.
TEST(VxLogClosedStandardError, EveryLineCountsAsLostAndNoneIsWritten) {
  vxtest::CaptureFd standardError(2);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const uint64_t before = lostSoFar();
    VxLog(VXSTR("before"));
    VxLogStandardErrorWasClosed();
    VxLog(VXSTR("after %d"), 1);
    VxLog(VXSTR("after %d"), 2);
    std::string reason;
    const uint64_t lost = lostSoFar(&reason) - before;
    // The reason is the first loss's: the child's own when none came before.
    const std::string text = std::to_string(lost) + " lost: " + (before == 0 ? reason : "standard error was closed");
    ssize_t ignored = write(report[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "2 lost: standard error was closed");
  const std::vector<Line> lines = parseLines(standardError.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "before");
}
