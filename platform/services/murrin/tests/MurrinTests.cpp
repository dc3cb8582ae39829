/*
 * Checks where a logged message ends up and in what form: the journal socket, else the syslog
 * socket, else one escaped console line on standard error. The delivery tests create a receiver as
 * a local object, send through logOnce and then read back what arrived, so the receiver has to
 * exist before the first call, and its scope decides how long that daemon seems to run. The
 * formatting tests call the functions that build or cut text directly and need no socket. The last
 * route and the count of lost lines outlive a single call, so tests that read them depend on which
 * message was sent last or compare with a count taken earlier.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "murrin/murrin.h"
#include "services/murrin/MurrinInternal.h"
#include "vexbase/VxLog.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/NonBlockingPipe.h"

namespace {

// One message through a fresh client, the way the logging module writes.
void logOnce(const char* ident, const char* facility, int level, const std::string& text) {
  murrin_client_t client = murrin_open(ident, facility, 0);
  murrin_msg_t message = murrin_new(0);
  // The text is an argument and not the format, so a "%d" or "%n" inside it is plain data.
  murrin_log(client, message, level, "%s", text.c_str());
  murrin_free(message);
  murrin_close(client);
}

// Walks from lead byte to lead byte and checks that the promised number of continuation bytes
// follows. It looks at this pattern only, which is what a cut in the wrong place would break.
bool isWholeUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // 99 marks a byte from 0x80 to 0xBF, a continuation byte where a character should start.
    std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 99;
    // The last byte of the character, at i + extra, must lie inside the text. For "\xE2\x82" that
    // is 0 + 2 >= 2, so the cut character is refused; a one-byte character passes even at the very
    // end.
    if (extra == 99 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// Texts that must reach the log byte for byte.
const std::string kTexts[] = {
    "plain text",
    "percent signs stay: 100% %s %d %n %%",
    "first line\nsecond line\n",
    "non-ASCII: Grüße, 日本語, emoji \xF0\x9F\x98\x80",
    "tab\there and a trailing space ",
    "",
};

TEST(MurrinJournal, WritesEachTextWholeWithLevelFacilityIdentifierAndPid) {
  vxtest::JournalReceiver journal;
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    // Each text is received before the next is sent, so the fields belong to this text. The empty
    // text must arrive too, as an empty MESSAGE field.
    logOnce(nullptr, "YSLog", 5, text);
    auto fields = journal.receive();
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ((*fields)["MESSAGE"], text);
    EXPECT_EQ((*fields)["PRIORITY"], "5");
    EXPECT_EQ((*fields)["MURRIN_FACILITY"], "YSLog");
    EXPECT_EQ((*fields)["SYSLOG_IDENTIFIER"], vxtest::programName());
    EXPECT_EQ((*fields)["SYSLOG_PID"], std::to_string(getpid()));
  }
  // Nothing may be left over: a message split into two datagrams would show up here.
  EXPECT_TRUE(journal.pending().empty());
}

TEST(MurrinJournal, IdentReplacesProgramNameAndLevelIsThePriority) {
  vxtest::JournalReceiver journal;
  // 0 to 7 is the full range of syslog severities, and the journal gets the bare level, without
  // the facility part that a syslog header adds.
  for (int level = 0; level <= 7; ++level) {
    logOnce("my-tag", "Other", level, "x");
    auto fields = journal.receive();
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ((*fields)["PRIORITY"], std::to_string(level));
    EXPECT_EQ((*fields)["SYSLOG_IDENTIFIER"], "my-tag");
    EXPECT_EQ((*fields)["MURRIN_FACILITY"], "Other");
  }
}

TEST(MurrinJournal, MultiLineValuesUseTheBinaryForm) {
  std::string datagram;
  murrin::appendJournalField(datagram, "MESSAGE", "a\nb");
  murrin::appendJournalField(datagram, "PRIORITY", "5");
  // A value with a newline is written as name, newline, 8-byte little-endian length, value,
  // newline; the others stay NAME=value. The bytes add up to 8 + 8 + 3 + 1 for MESSAGE and 11 for
  // PRIORITY, 31 in all. The length is given by hand because the literal holds NULs, at which the
  // string would otherwise end.
  EXPECT_EQ(datagram, std::string("MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\nPRIORITY=5\n", 31));
  EXPECT_EQ(vxtest::decodeJournal(datagram), (vxtest::JournalFields{{"MESSAGE", "a\nb"}, {"PRIORITY", "5"}}));
}

TEST(MurrinJournal, OneDatagramPerCallOnTheSameClient) {
  vxtest::JournalReceiver journal;
  murrin_client_t client = murrin_open(nullptr, "YSLog", 0);
  murrin_msg_t message = murrin_new(0);
  murrin_log(client, message, 5, "%s", "one");
  // The same message object is used again: the second datagram must hold only its own text, with
  // nothing left from "one".
  murrin_log(client, message, 5, "%s and %d", "two", 2);
  murrin_free(message);
  murrin_close(client);
  auto all = journal.pending();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["MESSAGE"], "one");
  EXPECT_EQ(all[1]["MESSAGE"], "two and 2");
}

TEST(MurrinJournal, NullClientMessageOrFormatWritesNothing) {
  vxtest::JournalReceiver journal;
  murrin_client_t client = murrin_open(nullptr, "YSLog", 0);
  murrin_msg_t message = murrin_new(0);
  murrin_log(nullptr, message, 5, "%s", "no client");
  murrin_log(client, nullptr, 5, "%s", "no message");
  murrin_log(nullptr, nullptr, 5, "%s", "neither");
  const char* noFormat = nullptr;
  murrin_log(client, message, 5, noFormat, 0);  // the argument keeps clang from asking for a literal format
  // Null handles must be accepted by the two release calls as well; the real ones are released
  // after them.
  murrin_free(nullptr);
  murrin_close(nullptr);
  murrin_free(message);
  murrin_close(client);
  EXPECT_TRUE(journal.pending().empty());
}

TEST(MurrinJournal, LongTextIsCutAtACharacterBoundary) {
  vxtest::JournalReceiver journal;
  // 'a' then three-byte characters: no cut at the limit falls on a boundary.
  std::string text = "a";
  while (text.size() < 3 * murrin::kMaxMessageBytes) text += "\xE2\x82\xAC";
  logOnce(nullptr, "YSLog", 5, text);
  auto fields = journal.receive();
  ASSERT_TRUE(fields.has_value());
  const std::string& got = (*fields)["MESSAGE"];
  EXPECT_LE(got.size(), murrin::kMaxMessageBytes);
  // Backing up to a boundary inside a three-byte character drops at most two bytes, so a result
  // shorter than this has lost a whole character that would have fitted.
  EXPECT_GT(got.size(), murrin::kMaxMessageBytes - 3);
  // What is kept must be the start of the text, unchanged.
  EXPECT_EQ(text.compare(0, got.size(), got), 0);
  EXPECT_TRUE(isWholeUtf8(got));
}

using vxtest::consoleMessages;

TEST(MurrinJournal, AFullReceiverNeverBlocksAndTheRestGoesToStandardError) {
  vxtest::JournalReceiver journal;
  vxtest::CaptureFd standardError(2);
  // Nobody reads while we write: the kernel's queue fills and, with no
  // syslog socket either, later messages go to standard error; every call
  // still returns, and every message arrives exactly once somewhere.
  for (int i = 0; i < 64; ++i) logOnce(nullptr, "YSLog", 5, "flood " + std::to_string(i));
  std::vector<std::string> arrived;
  for (auto& fields : journal.pending()) arrived.push_back(fields["MESSAGE"]);
  ASSERT_FALSE(arrived.empty());
  // At least one message must have missed the journal, or the queue never filled and the fallback
  // was not exercised.
  EXPECT_LT(arrived.size(), 64u);
  for (const std::string& text : consoleMessages(standardError.finish())) arrived.push_back(text);
  ASSERT_EQ(arrived.size(), 64u);
  // The journal's messages come first in the list and the console's after them, so the order of
  // sending is not kept. Both lists are sorted as strings, which puts "flood 10" before "flood 2"
  // on either side alike.
  std::sort(arrived.begin(), arrived.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 64; ++i) expected.push_back("flood " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(arrived, expected);
  // The queue was drained only after the loop, so it was still full when the last message was
  // sent.
  EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_STDERR);
}

// The result is a byte count no larger than the maximum. With two ü and a maximum of 3, the cut
// would fall inside the second one, so 2 is expected; "x" and the emoji take 1 + 4 = 5 bytes, so 5
// keeps both and 4 keeps only the "x".
TEST(MurrinUtf8, PrefixNeverSplitsACharacter) {
  struct Row {
    std::string text;
    std::size_t maximum;
    std::size_t expected;
  } rows[] = {
      {"abc", 10, 3},
      {"abc", 2, 2},
      {"\xC3\xBC\xC3\xBC", 3, 2},              // ü ü
      {"\xE2\x82\xAC", 2, 0},                  // €
      {"x\xF0\x9F\x98\x80y", 4, 1},            // x 😀 y
      {"x\xF0\x9F\x98\x80y", 5, 5},
      {"", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(murrin::utf8Prefix(row.text, row.maximum), row.expected);
  }
}

// The number in angle brackets is 8, the user facility, plus the level: 8 + 5 gives <13>. A day
// below ten is padded with a space, not a zero. The time is passed in, so the result does not
// depend on the clock.
TEST(MurrinSyslog, LocalFormatPadsTheDayLikeSyslog) {
  struct Row {
    int day, month, hour, minute, second, level;
    std::string expected;
  } rows[] = {
      {5, 0, 1, 2, 3, 5, "<13>Jan  5 01:02:03 tag[42]: hello"},
      {25, 11, 23, 59, 58, 0, "<8>Dec 25 23:59:58 tag[42]: hello"},
      {1, 6, 0, 0, 0, 7, "<15>Jul  1 00:00:00 tag[42]: hello"},
  };
  for (const Row& row : rows) {
    struct tm local {};
    // As in any struct tm, days count from 1 but months from 0, so month 11 is December.
    local.tm_mday = row.day;
    local.tm_mon = row.month;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    local.tm_sec = row.second;
    EXPECT_EQ(murrin::syslogDatagram("hello", row.level, "tag", 42, local), row.expected);
  }
}

TEST(MurrinSyslog, WithoutJournalEachTextGoesToSyslogWhole) {
  vxtest::SyslogReceiver syslog;
  const std::regex header(R"(<13>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d )");
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    logOnce(nullptr, "YSLog", 5, text);
    auto raw = syslog.receiveRaw();
    ASSERT_TRUE(raw.has_value());
    std::smatch match;
    // match_continuous ties the header to the first byte; without it, a match further into the
    // datagram would pass.
    ASSERT_TRUE(std::regex_search(*raw, match, header, std::regex_constants::match_continuous)) << *raw;
    // Everything after the header is compared, so newlines and trailing spaces must survive and
    // nothing may be appended.
    EXPECT_EQ(raw->substr(match.length()),
              vxtest::programName() + "[" + std::to_string(getpid()) + "]: " + text);
  }
}

TEST(MurrinSyslog, IdentIsTheTag) {
  vxtest::SyslogReceiver syslog;
  logOnce("other-tag", "YSLog", 3, "text");
  auto parsed = syslog.receive();
  ASSERT_TRUE(parsed.has_value());
  // 8 for the user facility plus level 3.
  EXPECT_EQ(parsed->priority, 11);
  EXPECT_EQ(parsed->tag, "other-tag");
  EXPECT_EQ(parsed->pid, getpid());
  EXPECT_EQ(parsed->message, "text");
}

TEST(MurrinSyslog, JournalPathThatIsNoSocketFallsBackToSyslog) {
  vxtest::SyslogReceiver syslog;
  const std::string notASocket = syslog.folder() + "/plain-file";
  { FILE* file = std::fopen(notASocket.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
  // The path exists but cannot be connected to as a socket, which is a different failure from a
  // missing file.
  vxtest::ScopedEnvironment journal("MURRIN_JOURNAL_SOCKET", notASocket);
  logOnce(nullptr, "YSLog", 5, "via syslog");
  auto parsed = syslog.receive();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->message, "via syslog");
}

// With no log daemon (a container, a minimal install) the report is not
// lost: it becomes one console log line on standard error, escaped, so a
// multi-line text stays one line. A socket file nobody reads counts as none.
TEST(MurrinFallback, WithoutADaemonEachMessageIsOneConsoleLineOnStandardError) {
  vxtest::SyslogReceiver syslog;  // only for its private folder
  const std::string stale = syslog.folder() + "/stale";
  {
    vxtest::DatagramSink gone("murrin-stale");  // bound, then closed: the file stays
    // The rename takes the socket file away from the path the sink knows, so it outlasts the sink.
    // Once the sink is closed, connecting to it is refused although the file is there.
    ASSERT_EQ(std::rename(gone.socketPath().c_str(), stale.c_str()), 0);
  }
  struct Case {
    const char* name;
    std::string journal;
    std::string syslog;
  } const cases[] = {
      {"no socket files", syslog.folder() + "/none-1", syslog.folder() + "/none-2"},
      {"socket files nobody reads", stale, stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::ScopedEnvironment journal("MURRIN_JOURNAL_SOCKET", c.journal);
    vxtest::ScopedEnvironment system("MURRIN_SYSLOG_SOCKET", c.syslog);
    vxtest::CaptureFd standardError(2);
    logOnce(nullptr, "YSLog", 5, "first line\nsecond\tline \x1b[31m");
    // A null facility must not stop the message, and its percent signs and non-ASCII letters come
    // out as they went in.
    logOnce("tag", nullptr, 3, "Grüße %s 100%");
    // Control characters become visible escapes, such as backslash and "n" for a newline, so two
    // calls give exactly two lines.
    EXPECT_EQ(consoleMessages(standardError.finish()),
              (std::vector<std::string>{"first line\\nsecond\\tline \\x1b[31m", "Grüße %s 100%"}));
    EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_STDERR);
    // The receiver's own socket is not the one named in the environment here, so a message in it
    // would mean the setting was ignored.
    EXPECT_TRUE(syslog.pending().empty());
  }
}

// Out of descriptors, a client gets no socket: its messages still reach
// standard error.
TEST(MurrinFallback, AClientWithoutASocketWritesToStandardError) {
  vxtest::JournalReceiver journal;
  vxtest::CaptureFd standardError(2);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, so every number below it is in use. If it is 7, a limit of
  // 7 allows only 0 to 6 and the next open fails. The receiver and the capture need descriptors
  // themselves and so come before this.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor fits
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  logOnce(nullptr, "YSLog", 5, "no descriptor left");
  // The old limit comes back before anything is read or checked, since that may need new
  // descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(consoleMessages(standardError.finish()), std::vector<std::string>{"no descriptor left"});
  EXPECT_TRUE(journal.pending().empty());
  EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_STDERR);
}

// The fallback writes as the console log does: a full non-blocking standard
// error is waited for, so no message is lost to a slow reader; one whose
// reader has gone is counted as lost and does not count as sent.
TEST(MurrinFallback, AFullStandardErrorIsWaitedForAndAFailedOneCounted) {
  vxtest::SyslogReceiver syslog;  // only for its private folder
  vxtest::ScopedEnvironment journal("MURRIN_JOURNAL_SOCKET", syslog.folder() + "/none-1");
  vxtest::ScopedEnvironment system("MURRIN_SYSLOG_SOCKET", syslog.folder() + "/none-2");
  const std::string padding(200, '-');
  // The count runs on for the whole process, so only the difference from here says anything about
  // this test.
  const uint64_t lostBefore = VxLogLostLines(nullptr, 0);
  {
    vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Slow, 200, 1);
    // Each text has at least 210 bytes, so the 1000 together exceed 200,000, well over the 64 KiB
    // a Linux pipe holds by default. The writer therefore meets a full pipe unless the reader
    // keeps up.
    for (int i = 0; i < 1000; ++i) logOnce(nullptr, "YSLog", 5, "message " + std::to_string(i) + " " + padding);
    const std::vector<std::string> arrived = consoleMessages(standardError.finish());
    ASSERT_EQ(arrived.size(), 1000u);
    for (std::size_t i = 0; i < arrived.size(); ++i) {
      // Comparing by index also proves that waiting does not reorder messages.
      EXPECT_EQ(arrived[i], "message " + std::to_string(i) + " " + padding);
    }
    EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_STDERR);
  }
  EXPECT_EQ(VxLogLostLines(nullptr, 0), lostBefore);
  {
    vxtest::JournalReceiver earlier;
    // Moves the last route away from standard error. Otherwise the check at the end could not tell
    // a lost message that wrongly set the route from one that left it alone.
    logOnce(nullptr, "YSLog", 5, "to the journal");
  }
  {
    vxtest::NonBlockingPipe standardError(2, vxtest::NonBlockingPipe::Reader::Gone);
    logOnce(nullptr, "YSLog", 5, "lost");
  }
  EXPECT_EQ(VxLogLostLines(nullptr, 0), lostBefore + 1);
  EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_JOURNAL) << "a lost message went nowhere";
}

TEST(MurrinFallback, TheRouteOfTheLatestMessageIsKnown) {
  {
    // Each receiver has its own block, so the journal's is gone before the syslog message is sent.
    vxtest::JournalReceiver journal;
    logOnce(nullptr, "YSLog", 5, "to the journal");
    EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_JOURNAL);
  }
  {
    vxtest::SyslogReceiver syslog;
    logOnce(nullptr, "YSLog", 5, "to syslog");
    EXPECT_EQ(murrin_last_route(), MURRIN_ROUTE_SYSLOG);
  }
}

}  // namespace
