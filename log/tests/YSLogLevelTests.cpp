// The log level: real preference files in a private XDG_CONFIG_HOME, the
// lookup lines on a real journal socket.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "YSLog.h"
#include "YSLogInternal.h"
#include "vexbase/Vexbase.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/Paths.h"

namespace {

using Texts = std::vector<std::string>;

// The exact line a domain read writes, built here so that tests compare it whole. A read that
// finds no usable file or key shows "(null)" as the value.
std::string lookupLine(const std::string& domain, const std::string& value) {
  return "defaults key ShouldLog in domain " + domain + " is " + value;
}

// `json` goes in unquoted, so a text value must bring its own quotes: "\"debug\"" gives
// {"ShouldLog": "debug"}, while "1" gives a JSON number.
std::string shouldLog(const std::string& json) { return "{\"ShouldLog\": " + json + "}"; }

// Gives each test its own preference folder and journal socket, so neither stored values nor
// lookup lines pass from one test to the next.
class YSLogLevel : public ::testing::Test {
 protected:
  // The settled level belongs to the process, not to the fixture. Without this reset a level
  // settled by an earlier test would be returned with no lookup and no line.
  void SetUp() override { YSL_SetLogLevel(999); }
  void TearDown() override { YSL_SetLogLevel(999); }

  // Takes what arrived since the previous call, so a second call right after it is empty unless
  // something was written in between. Several tests use that to show that no new lookup took
  // place.
  Texts lines() {
    Texts texts;
    for (auto& fields : journal.pending()) texts.push_back(fields["MESSAGE"]);
    return texts;
  }

  vxtest::ConfigHome home;
  vxtest::JournalReceiver journal;
  vx::AutoreleasePoolScope pool;
  const std::string program = vxtest::programName();
};

// Digits count as words here, not as level numbers: "1" gives 3 just as "true" does, and "2"
// matches nothing. Blanks are not trimmed, so "warning " gives 999 although "warning" gives 2.
TEST_F(YSLogLevel, WordsMatchWholeWithCaseIgnored) {
  const struct {
    const char* value;
    int32_t level;
  } rows[] = {
      {"true", 3},     {"TRUE", 3},    {"yes", 3},      {"YES", 3},       {"1", 3},        {"false", 0},
      {"False", 0},    {"no", 0},      {"NO", 0},       {"0", 0},         {"none", 0},     {"None", 0},
      {"error", 1},    {"Error", 1},   {"warning", 2},  {"WARNING", 2},   {"debug", 3},    {"Debug", 3},
      {"DEBUG", 3},    {"warning ", 999}, {" debug", 999}, {"", 999},     {"deb", 999},    {"debugging", 999},
      {"2", 999},      {"00", 999},    {"yes!", 999},   {"verbose", 999}, {"Grüße", 999},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(YSL_LevelForString(VxString::stringWithUTF8String(row.value)), row.level);
  }
}

// The number 1 and the boolean true must not match, although the texts "1" and "true" do. A list
// holding a matching word and a null value also give 999.
TEST_F(YSLogLevel, ValuesThatAreNoTextMatchNoRow) {
  RefPtr<VxNumber> one = adopt(VxNumber::alloc()->initWithInt64(1));
  RefPtr<VxNumber> yes = adopt(VxNumber::alloc()->initWithBool(true));
  VxObject* word = KVSTR("debug");
  RefPtr<VxArray> list = adopt(VxArray::alloc()->initWithObjects(&word, 1));
  for (VxObject* value : {static_cast<VxObject*>(one.get()), static_cast<VxObject*>(yes.get()),
                          static_cast<VxObject*>(list.get()), static_cast<VxObject*>(nullptr)}) {
    EXPECT_EQ(YSL_LevelForString(value), 999);
  }
}

// The line shows the value as stored, not the level made from it: "Debug" is written as it stands
// and gives 3. Values that give 999 are written too, and a broken file reads like a missing key.
TEST_F(YSLogLevel, DomainReadWritesOneLookupLineBeforeTestingTheValue) {
  const struct {
    std::string file;  // empty: no file
    int32_t level;
    std::string shown;
  } rows[] = {
      {shouldLog("\"Debug\""), 3, "Debug"},
      {shouldLog("\"warning\""), 2, "warning"},
      {shouldLog("\"0\""), 0, "0"},
      {shouldLog("\"maybe\""), 999, "maybe"},
      {shouldLog("1"), 999, "1"},
      {shouldLog("true"), 999, "true"},
      {shouldLog("[\"debug\"]"), 999, "(debug)"},
      {R"({"Other": "debug"})", 999, "(null)"},
      {"{not json", 999, "(null)"},
      {"", 999, "(null)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // Clears the previous row's file; otherwise the last row, which writes none, would still read
    // the one before it.
    home.removeDomain("com.example.ysl");
    if (!row.file.empty()) home.writeDomain("com.example.ysl", row.file);
    const int64_t before = vx::liveObjectCount();
    EXPECT_EQ(YSL_LevelForDomain(KVSTR("com.example.ysl")), row.level);
    // Compared while the fixture's pool is still open, so an object merely left in that pool would
    // fail the test as well.
    EXPECT_EQ(vx::liveObjectCount(), before);
    EXPECT_EQ(lines(), (Texts{lookupLine("com.example.ysl", row.shown)}));
  }
}

TEST_F(YSLogLevel, DomainsThatAreNoPlainNameReadNoFile) {
  // A file where each name would lead if it were taken as a path.
  const struct {
    std::string domain;
    std::string plantedAt;
  } rows[] = {
      {"../x", "vexbase/x.json"},
      {"sub/inner", "vexbase/preferences/sub/inner.json"},
      {".hidden", "vexbase/preferences/.hidden.json"},
      {"", "vexbase/preferences/.json"},
      {"/etc/passwd", "vexbase/preferences/etc/passwd.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.domain);
    // The planted file holds a value worth 3, so a result of 999 shows that it was not read,
    // rather than that it held nothing useful.
    home.writeFile(row.plantedAt, shouldLog("\"debug\""));
    EXPECT_EQ(YSL_LevelForDomain(VxString::stringWithUTF8String(row.domain.c_str())), 999);
    // The lookup line is still written, with the refused name unchanged and "(null)" as its value.
    EXPECT_EQ(lines(), (Texts{lookupLine(row.domain, "(null)")}));
  }
}

TEST_F(YSLogLevel, ProgramNameDomainIsReadUnderTheExecutablesName) {
  home.writeDomain(program, shouldLog("\"error\""));
  EXPECT_EQ(YSL_LevelForProgramName(), 1);
  EXPECT_EQ(lines(), (Texts{lookupLine(program, "error")}));
}

TEST_F(YSLogLevel, BundleDomainIsTheBundlesIdentifier) {
  const std::string folder = vxtest::makeTempDir("vxbundle");
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before the bundle is opened.
  std::ofstream(folder + "/Info.json") << R"({"KvBundleIdentifier": "com.example.ysl-bundle"})";
  home.writeDomain("com.example.ysl-bundle", shouldLog("\"WARNING\""));
  VxBundle* bundle = VxBundle::bundleWithPath(VxString::stringWithUTF8String(folder.c_str()));
  EXPECT_EQ(YSL_LevelForBundle(bundle), 2);
  EXPECT_EQ(lines(), (Texts{lookupLine("com.example.ysl-bundle", "WARNING")}));

  // Without identifier there is nothing to read and nothing to write.
  std::filesystem::remove(folder + "/Info.json");
  // Asks for the same path again after Info.json is gone. The expected 999 needs the folder to be
  // read anew, not the first bundle's identifier to be remembered.
  VxBundle* plain = VxBundle::bundleWithPath(VxString::stringWithUTF8String(folder.c_str()));
  EXPECT_EQ(YSL_LevelForBundle(plain), 999);
  EXPECT_TRUE(lines().empty());
  std::filesystem::remove_all(folder);
}

// The test program's folder has no Info.json: only the program name's domain
// is read.
TEST_F(YSLogLevel, SettlesOnceFromTheProgramNameThenAnswersFromTheCache) {
  home.writeDomain(program, shouldLog("\"Error\""));
  EXPECT_EQ(YSL_LogLevel(), 1);
  EXPECT_EQ(lines(), (Texts{lookupLine(program, "Error")}));
  // The file now holds a word worth 3. An answer that stays at 1, with no further lookup line,
  // shows that the file was not read a second time.
  home.writeDomain(program, shouldLog("\"debug\""));
  EXPECT_EQ(YSL_LogLevel(), 1);
  EXPECT_TRUE(lines().empty());
}

// A search without result settles at 0 instead of staying at 999. That is why the file written
// afterwards changes nothing until the level is set to 999.
TEST_F(YSLogLevel, NoValueAnywhereSettlesAtZeroAndStaysThere) {
  EXPECT_EQ(YSL_LogLevel(), 0);
  EXPECT_EQ(lines(), (Texts{lookupLine(program, "(null)")}));
  home.writeDomain(program, shouldLog("\"debug\""));
  EXPECT_EQ(YSL_LogLevel(), 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(YSLogLevel, SetLevelOverridesAndNineNineNineLooksUpAgain) {
  home.writeDomain(program, shouldLog("\"debug\""));
  YSL_SetLogLevel(2);
  EXPECT_EQ(YSL_LogLevel(), 2);
  EXPECT_TRUE(lines().empty());
  // Values outside 0 to 3 are stored and returned as they are; 999 alone has a special meaning.
  YSL_SetLogLevel(-5);
  EXPECT_EQ(YSL_LogLevel(), -5);
  YSL_SetLogLevel(999);
  EXPECT_EQ(YSL_LogLevel(), 3);
  EXPECT_EQ(lines(), (Texts{lookupLine(program, "debug")}));
  YSL_SetLogLevel(999);
  EXPECT_EQ(YSL_LogLevel(), 3);
  EXPECT_EQ(lines(), (Texts{lookupLine(program, "debug")}));
}

// In a copy of this program whose folder has an Info.json (so that the main
// bundle has an identifier), started with YSLOG_LEVEL_CHILD set by the test
// below: settles the level twice, writes it, and ends before any test runs.
class LevelChild : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test. In an ordinary run the variable is unset and the
  // method returns at once; in the child it does the whole job and never gets to the tests.
  void SetUp() override {
    if (std::getenv("YSLOG_LEVEL_CHILD") == nullptr) return;
    {
      // The inner block closes the pool before std::exit, which does not unwind the stack and
      // would leave a pool of this function undrained.
      vx::AutoreleasePoolScope pool;
      const int32_t first = YSL_LogLevel();
      const int32_t second = YSL_LogLevel();
      YSL_LogCString(("level " + std::to_string(first) + " then " + std::to_string(second)).c_str());
    }
    std::exit(0);
  }
};
// Registered while statics are initialised, so it is in place before the tests start. GoogleTest
// takes ownership of the object, which is why nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const levelChild = ::testing::AddGlobalTestEnvironment(new LevelChild);

// A bundle value of "0" is a settled answer, so the program name's "debug" is not even read.
// "maybe" gives 999 and the search goes on to the program name. With 7 and "verbose" neither
// source answers, and the level ends at 0 after two lookup lines.
TEST_F(YSLogLevel, MainBundleDomainComesBeforeTheProgramName) {
  const std::string bundleDomain = "com.example.ysl-main";
  const struct {
    std::string bundleValue;   // empty: unset
    std::string programValue;  // empty: unset
    Texts expected;
  } rows[] = {
      {"\"0\"", "\"debug\"", {lookupLine(bundleDomain, "0"), "level 0 then 0"}},
      {"\"Warning\"", "\"debug\"", {lookupLine(bundleDomain, "Warning"), "level 2 then 2"}},
      {"\"maybe\"", "\"debug\"",
       {lookupLine(bundleDomain, "maybe"), lookupLine(program, "debug"), "level 3 then 3"}},
      {"", "\"error\"", {lookupLine(bundleDomain, "(null)"), lookupLine(program, "error"), "level 1 then 1"}},
      {"", "", {lookupLine(bundleDomain, "(null)"), lookupLine(program, "(null)"), "level 0 then 0"}},
      {"7", "\"verbose\"", {lookupLine(bundleDomain, "7"), lookupLine(program, "verbose"), "level 0 then 0"}},
  };
  const std::string folder = vxtest::makeTempDir("vxmainbundle");
  // The rows expect lookups under `program`, so the copy has to keep this executable's file name.
  const std::string copy = vxtest::copyThisProgram(folder);
  // Set only after this process has passed LevelChild::SetUp, so it takes effect in the started
  // copy and not here.
  vxtest::ScopedEnvironment child("YSLOG_LEVEL_CHILD", std::string("1"));
  std::ofstream(std::filesystem::path(copy).parent_path() / "Info.json")
      << "{\"KvBundleIdentifier\": \"" << bundleDomain << "\"}";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundleValue + " / " + row.programValue);
    home.removeDomain(bundleDomain);
    home.removeDomain(program);
    if (!row.bundleValue.empty()) home.writeDomain(bundleDomain, shouldLog(row.bundleValue));
    if (!row.programValue.empty()) home.writeDomain(program, shouldLog(row.programValue));
    ASSERT_EQ(vxtest::runProgram({copy}), 0);
    // These lines come from the child, which writes to this fixture's journal. "then" repeats the
    // level without a further lookup line, so the second call was answered from the settled value.
    EXPECT_EQ(lines(), row.expected);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
