// The real tool through its launcher: a normal run, a missing engine
// library, an argument that is not UTF-8, and a closed standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"

namespace fs = std::filesystem;

namespace {

fs::path build() { return vxtest::buildDir(); }
// Where the tree and an install keep the libraries and the module.
fs::path libDir() { return vxtest::libDir(); }

bool toolBuilt() {
  return fs::exists(build() / "bin" / "plan-observer") && fs::exists(build() / libDir() / "libPlanObserver.so") &&
         fs::exists(build() / libDir() / "libCorvane.so");
}

std::vector<std::string> messages(vxtest::JournalReceiver& receiver) {
  std::vector<std::string> texts;
  for (const auto& fields : receiver.pending()) {
    auto it = fields.find("MESSAGE");
    texts.push_back(it == fields.end() ? "<no MESSAGE>" : it->second);
  }
  return texts;
}

// The environment of a run: no preferences, no way to find libraries other
// than the layout's own run paths.
std::map<std::string, std::optional<std::string>> toolEnvironment(const vxtest::ConfigHome& config) {
  return {{"XDG_CONFIG_HOME", config.path()}, {"LD_LIBRARY_PATH", std::nullopt}, {"LD_PRELOAD", std::nullopt}};
}

// The build tree holds every program and library: a missing one (after a
// rename, say) fails here rather than skipping.
class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(toolBuilt()) << "the tool's module or libCorvane.so is not in " << build(); }
};

// The launcher's last line after a failed run.
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

TEST_F(LauncherEndToEnd, WithoutTheEngineLibraryExits255AndLogsTheLoadFailure) {
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  // The build's layout without libCorvane.so.
  fs::path root = vxtest::makeTempDir("no-corvane");
  fs::create_directories(root / "bin");
  fs::create_directories(root / libDir());
  fs::copy_file(build() / "bin" / "plan-observer", root / "bin" / "plan-observer");
  for (const auto& entry : fs::directory_iterator(build() / libDir())) {
    if (entry.path().filename() == "libCorvane.so") continue;
    if (entry.is_regular_file()) fs::copy_file(entry.path(), root / libDir() / entry.path().filename());
  }
  auto run = launchertest::runProgram((root / "bin" / "plan-observer").string(), {}, toolEnvironment(config));
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(messages(receiver), std::vector<std::string>{"unable to load Corvane DLL due to Win32 error 126"});
  EXPECT_EQ(run.err,
            "plan-observer: failed with exit code 255; the reason is in the system log: journalctl -t plan-observer\n");

  // With no log daemon at all, the report comes to standard error, above the
  // launcher's line that says so.
  const fs::path none = root / "no-such-socket";
  auto alone = launchertest::runProgram((root / "bin" / "plan-observer").string(), {},
                                        {{"XDG_CONFIG_HOME", config.path()},
                                         {"MURRIN_JOURNAL_SOCKET", none.string()},
                                         {"MURRIN_SYSLOG_SOCKET", none.string()}});
  EXPECT_EQ(alone.status, 255) << alone.err;
  EXPECT_TRUE(std::regex_match(
      alone.err, std::regex("[0-9-]+ [0-9:.]+ plan-observer\\[[0-9]+:[0-9]+\\] unable to load Corvane DLL "
                            "due to Win32 error 126\n"
                            "plan-observer: failed with exit code 255; the reason is in the lines above "
                            "\\(no system log daemon took it\\)\n")))
      << alone.err;
  EXPECT_TRUE(receiver.pending().empty());
  fs::remove_all(root);
}

// Regression: the report of an argument that is not UTF-8 used to end at
// the lone surrogate that stands for its bad byte. It arrives whole, with
// U+FFFD there, its four labelled fields and its final line feed.
TEST_F(LauncherEndToEnd, ArgumentThatIsNotUtf8Exits255WithTheWholeAssertionReport) {
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  auto run = launchertest::runProgram((build() / "bin" / "plan-observer").string(), {"fine", "ab\xFF" "cd", "last"},
                                      toolEnvironment(config));
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "");
  auto logged = messages(receiver);
  ASSERT_EQ(logged.size(), 1u);
  const std::string head = std::string("objcMain caught an exception:\nname       : ") +
                           VxInternalInconsistencyException()->UTF8String() +
                           "\nreason     : Assertion failure in YSMainUTF8(), YSMainInternal.cpp:154: could "
                           "not instantiate UTF-8 for ab\xEF\xBF\xBD" "cd\nuser info  : (null)\ncall stack : (";
  ASSERT_EQ(logged[0].substr(0, head.size()), head) << logged[0];
  // The call stack: numbered frames of this run's libraries, then the end.
  const std::string stack = logged[0].substr(head.size());
  EXPECT_TRUE(std::regex_match(stack, std::regex("0 +libvexbase\\.so +0x[0-9a-f]+ [^\n]*\\)\n"))) << stack;
  EXPECT_NE(stack.find("libPlanObserver.so"), std::string::npos) << stack;
  EXPECT_EQ(lastLine(run.err),
            "plan-observer: failed with exit code 255; the reason is in the system log: journalctl -t plan-observer");
}

TEST_F(LauncherEndToEnd, WithNoPlanPrintsThreeDotsAndExits0) {
  vxtest::PrivateBus bus;
  ASSERT_TRUE(bus.started());
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  // About 12 seconds: slices begin at 0, 4 and 8 s, and the pass at 12 s stops.
  auto run = launchertest::runProgram((build() / "bin" / "plan-observer").string(), {}, toolEnvironment(config));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "...");
  for (const auto& text : messages(receiver)) EXPECT_EQ(text.find("caught"), std::string::npos) << text;
}

// Started without standard error (2>&-): descriptor 2 is /dev/null, so the
// console log's line about the missing bus cannot land in a socket or any
// other file of the run that took the number; it counts as lost, the system
// log says so, and the run ends with 1 rather than as if it had been read.
TEST_F(LauncherEndToEnd, WithStandardErrorClosedEveryConsoleLineCountsAsLost) {
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  const fs::path folder = vxtest::makeTempDir("no-stderr");
  auto environment = toolEnvironment(config);
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folder / "no-bus").string();
  const std::string tool = (build() / "bin" / "plan-observer").string();
  auto run = launchertest::runProgram("/bin/sh", {"-c", "exec \"$0\" 2>&-", tool}, environment);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "...");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(messages(receiver),
            std::vector<std::string>{"1 console log line could not be written to standard error: "
                                     "standard error was closed"});
  fs::remove_all(folder);
}

// On a person's terminal the dots end their line when the tool stops, so the
// shell's prompt starts on a line of its own; into a pipe (above) they stay
// dots only.
TEST_F(LauncherEndToEnd, OnATerminalTheDotsEndWithALineBreak) {
  vxtest::PrivateBus bus;
  ASSERT_TRUE(bus.started());
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  auto run = launchertest::runProgram((build() / "bin" / "plan-observer").string(), {}, toolEnvironment(config),
                                      launchertest::Stdout::Terminal);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "...\n");
}

}  // namespace

namespace {

TEST_F(LauncherEndToEnd, InstalledLayoutRuns) {
  fs::path prefix = vxtest::makeTempDir("installed");
  auto install =
      launchertest::runProgram(VX_CMAKE_COMMAND, {"--install", build().string(), "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "plan-observer"));
  ASSERT_TRUE(fs::exists(prefix / libDir() / "libPlanObserver.so"));
  ASSERT_TRUE(fs::exists(prefix / libDir() / "libCorvane.so"));
  ASSERT_TRUE(fs::exists(prefix / libDir() / "libvexbase.so"));

  // Loads the installed module, its platform and the engine library: the
  // chain gets as far as the argument conversion.
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  auto run = launchertest::runProgram((prefix / "bin" / "plan-observer").string(), {"\xC0"}, toolEnvironment(config));
  EXPECT_EQ(run.status, 255) << run.err;
  auto logged = messages(receiver);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("YSMainInternal.cpp:154: could not instantiate UTF-8 for "), std::string::npos) << logged[0];
  fs::remove_all(prefix);
}

}  // namespace
