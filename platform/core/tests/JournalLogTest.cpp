// The console log and standard output's lines in the journal: when
// JOURNAL_STREAM names the descriptor (a real stream socket here), each line
// is one entry on the journal's native socket (a real datagram socket),
// however long; the fields a reporter adds go on a report's first entry.
// Anything else in JOURNAL_STREAM leaves the lines on the stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/ConsoleLine.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"
#include "vxtest/JournalStream.h"
#include "vxtest/LogReceivers.h"

namespace {

using vxtest::deviceAndInode;
using vxtest::JournalEntry;
using vxtest::JournalStream;
using vxtest::valuesOf;

std::string only(const JournalEntry& entry, const char* name) {
  const std::vector<std::string> values = valuesOf(entry, name);
  EXPECT_EQ(values.size(), 1u) << name;
  return values.empty() ? std::string() : values[0];
}

// Each row: what JOURNAL_STREAM holds, made from the stream's "DEV:INODE";
// whether the lines then go to the journal.
struct StreamRow {
  const char* name;
  std::optional<std::string> (*value)(const std::string& named);
  bool journal;
};

const StreamRow kStreamRows[] = {
    {"names the descriptor", [](const std::string& s) -> std::optional<std::string> { return s; }, true},
    {"unset", [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, false},
    {"empty", [](const std::string&) -> std::optional<std::string> { return ""; }, false},
    {"garbage", [](const std::string&) -> std::optional<std::string> { return "journal"; }, false},
    {"device only", [](const std::string& s) -> std::optional<std::string> { return s.substr(0, s.find(':')); },
     false},
    {"a space before", [](const std::string& s) -> std::optional<std::string> { return " " + s; }, false},
    {"something after", [](const std::string& s) -> std::optional<std::string> { return s + ":0"; }, false},
    {"another inode", [](const std::string& s) -> std::optional<std::string> { return s + "0"; }, false},
    {"another descriptor", [](const std::string&) -> std::optional<std::string> { return deviceAndInode(0); },
     false},
};

TEST(JournalLog, OnlyAVariableThatNamesTheDescriptorSendsLinesToTheJournal) {
  for (const StreamRow& row : kStreamRows) {
    SCOPED_TRACE(row.name);
    vxtest::JournalReceiver journal;
    {
      JournalStream standardError(2, row.value);
      EXPECT_EQ(VxLogToJournal(), row.journal);
      VxLog(VXSTR("to the %s"), row.journal ? "journal" : "stream");
      const std::string stream = standardError.stream();
      const std::optional<JournalEntry> entry = journal.receiveEntry(row.journal ? 5000 : 0);
      if (row.journal) {
        EXPECT_EQ(stream, "");
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(only(*entry, "MESSAGE"), "to the journal");
        EXPECT_EQ(only(*entry, "PRIORITY"), "6");
        EXPECT_EQ(only(*entry, "SYSLOG_IDENTIFIER"), program_invocation_short_name);
      } else {
        EXPECT_FALSE(entry.has_value());
        EXPECT_NE(stream.find("] to the stream\n"), std::string::npos) << stream;
      }
    }
  }
}

// Standard output's lines (the --json events) are entries of their own,
// each its MESSAGE whole; a message of any size, past what one datagram
// holds, is still one entry, and a line break inside it stays.
TEST(JournalLog, EachOutputLineIsOneEntryHoweverLong) {
  vxtest::JournalReceiver journal;
  JournalStream standardOutput(1, [](const std::string& s) -> std::optional<std::string> { return s; });
  for (const std::size_t size : {2u, 60000u, 3000000u}) {
    SCOPED_TRACE(size);
    std::string event = "{\"clients\":\"" + std::string(size, 'c') + "\"}";
    const std::string line = event + "\n";
    ASSERT_EQ(VxWriteOutputLine(line.data(), line.size()), 0);
    const std::optional<JournalEntry> entry = journal.receiveEntry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(only(*entry, "MESSAGE"), event);
    EXPECT_EQ(only(*entry, "PRIORITY"), "6");
    EXPECT_FALSE(journal.receiveEntry(0).has_value()) << "one entry, not pieces";
  }
  EXPECT_EQ(standardOutput.stream(), "");
}

// The fields go on the first entry of the report, whenever they were added
// while it was gathered, repeated names in order; outside a report, on the
// next line alone.
TEST(JournalLog, FieldsGoOnTheFirstEntryOfTheReport) {
  vxtest::JournalReceiver journal;
  JournalStream standardError(2, [](const std::string& s) -> std::optional<std::string> { return s; });
  const VxLogField start[] = {{"PLAN_EVENT", "plan-start", 10}, {"PLAN_CLIENT", "A", 1}, {"PLAN_CLIENT", "B\nC", 3}};
  {
    vx::console::ReportScope report;
    VxLog(VXSTR("New Sync Plan Started"));
    VxLog(VXSTR("     A"));
    EXPECT_EQ(VxLogAddReportFields(start, 3), 0);
    VxLog(VXSTR("     B"));
    EXPECT_FALSE(journal.receiveEntry(0).has_value()) << "nothing before the report ends";
  }
  const std::optional<JournalEntry> first = journal.receiveEntry();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(only(*first, "MESSAGE"), "New Sync Plan Started");
  EXPECT_EQ(only(*first, "PLAN_EVENT"), "plan-start");
  EXPECT_EQ(valuesOf(*first, "PLAN_CLIENT"), (std::vector<std::string>{"A", "B\nC"}));
  for (const char* message : {"     A", "     B"}) {
    const std::optional<JournalEntry> next = journal.receiveEntry();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(only(*next, "MESSAGE"), message);
    EXPECT_TRUE(valuesOf(*next, "PLAN_CLIENT").empty());
  }

  const VxLogField end[] = {{"PLAN_EVENT", "plan-end", 8}, {"PLAN_DURATION_S", "1.5", 3}};
  EXPECT_EQ(VxLogAddReportFields(end, 2), 0);
  VxLog(VXSTR("Sync Plan Ended"));
  VxLog(VXSTR("after"));
  const std::optional<JournalEntry> ended = journal.receiveEntry();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(only(*ended, "PLAN_EVENT"), "plan-end");
  EXPECT_EQ(only(*ended, "PLAN_DURATION_S"), "1.5");
  const std::optional<JournalEntry> after = journal.receiveEntry();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(valuesOf(*after, "PLAN_EVENT").empty());

  // A report that logs nothing: its fields have no entry and are dropped.
  {
    vx::console::ReportScope report;
    EXPECT_EQ(VxLogAddReportFields(start, 1), 0);
  }
  VxLog(VXSTR("later"));
  const std::optional<JournalEntry> later = journal.receiveEntry();
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(valuesOf(*later, "PLAN_EVENT").empty());
  EXPECT_EQ(standardError.stream(), "");
}

TEST(JournalLog, AFieldNameTheJournalRefusesIsAnError) {
  vxtest::JournalReceiver journal;
  JournalStream standardError(2, [](const std::string& s) -> std::optional<std::string> { return s; });
  const std::string longest(64, 'N');
  const std::string tooLong(65, 'N');
  const struct {
    const char* name;
    int result;
  } rows[] = {
      {"PLAN_CLIENT", 0},    {"A1_", 0},   {longest.c_str(), 0}, {"", EINVAL},           {"_PID", EINVAL},
      {"plan_client", EINVAL}, {"PLAN-CLIENT", EINVAL}, {"PLAN CLIENT", EINVAL}, {tooLong.c_str(), EINVAL},
      {nullptr, EINVAL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name != nullptr ? row.name : "(null)");
    // A good field beside the row's: nothing at all is added on an error.
    const VxLogField fields[] = {{"GOOD", "1", 1}, {row.name, "v", 1}};
    EXPECT_EQ(VxLogAddReportFields(fields, 2), row.result);
    VxLog(VXSTR("line"));
    const std::optional<JournalEntry> entry = journal.receiveEntry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(valuesOf(*entry, "GOOD").size(), row.result == 0 ? 1u : 0u);
  }
  const VxLogField nullValue[] = {{"NAME", nullptr, 1}};
  EXPECT_EQ(VxLogAddReportFields(nullValue, 1), EINVAL);
  EXPECT_EQ(VxLogAddReportFields(nullptr, 1), EINVAL);
  EXPECT_EQ(VxLogAddReportFields(nullptr, 0), 0);
}

// Not the journal: the fields are taken (0) and add nothing to the stream's
// lines.
TEST(JournalLog, FieldsAddNothingWhenTheLogIsNotTheJournal) {
  JournalStream standardError(2, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  const VxLogField fields[] = {{"PLAN_EVENT", "plan-start", 10}};
  EXPECT_FALSE(VxLogToJournal());
  EXPECT_EQ(VxLogAddReportFields(fields, 1), 0);
  VxLog(VXSTR("plain"));
  const std::string stream = standardError.stream();
  EXPECT_EQ(stream.find("PLAN_EVENT"), std::string::npos);
  EXPECT_NE(stream.find("] plain\n"), std::string::npos);
}

}  // namespace
