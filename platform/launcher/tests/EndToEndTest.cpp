// The real tool through its launcher: a normal run, a missing engine
// library, and an argument that is not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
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

bool toolBuilt() {
  return fs::exists(build() / "bin" / "plan-observer") && fs::exists(build() / "lib" / "libPlanObserver.so") &&
         fs::exists(build() / "lib" / "libCorvane.so");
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

class LauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolBuilt()) GTEST_SKIP() << "the tool's module or libCorvane.so is not built";
  }
};

TEST_F(LauncherEndToEnd, WithoutTheEngineLibraryExits255AndLogsTheLoadFailure) {
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  // The build's layout without libCorvane.so.
  fs::path root = vxtest::makeTempDir("no-corvane");
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  fs::copy_file(build() / "bin" / "plan-observer", root / "bin" / "plan-observer");
  for (const auto& entry : fs::directory_iterator(build() / "lib")) {
    if (entry.path().filename() == "libCorvane.so") continue;
    if (entry.is_regular_file()) fs::copy_file(entry.path(), root / "lib" / entry.path().filename());
  }
  auto run = launchertest::runProgram((root / "bin" / "plan-observer").string(), {}, toolEnvironment(config));
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(messages(receiver), std::vector<std::string>{"unable to load Corvane DLL due to Win32 error 126"});
  fs::remove_all(root);
}

TEST_F(LauncherEndToEnd, ArgumentThatIsNotUtf8Exits255WithTheAssertionReport) {
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  auto run = launchertest::runProgram((build() / "bin" / "plan-observer").string(), {"fine", "ab\xFF" "cd"},
                                      toolEnvironment(config));
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "");
  auto logged = messages(receiver);
  ASSERT_EQ(logged.size(), 1u);
  // The report names the argument's string; its text is written up to the
  // lone surrogate that stands for the byte 0xFF.
  const std::string expected = std::string("objcMain caught an exception:\nname       : ") +
                               VxInternalInconsistencyException()->UTF8String() +
                               "\nreason     : Assertion failure in YSMainUTF8(), YSMainInternal.cpp:154: could "
                               "not instantiate UTF-8 for ab";
  EXPECT_EQ(logged[0].rfind(expected, 0), 0u) << logged[0];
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
  auto install = launchertest::runProgram(VX_CMAKE_COMMAND, {"--install", build().string(), "--prefix", prefix.string()});
  if (install.status != 0 && install.err.find("cannot find") != std::string::npos)
    GTEST_SKIP() << "the build tree is not complete (build every target first): " << install.err;
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "plan-observer"));
  ASSERT_TRUE(fs::exists(prefix / "lib" / "libPlanObserver.so"));
  ASSERT_TRUE(fs::exists(prefix / "lib" / "libCorvane.so"));
  ASSERT_TRUE(fs::exists(prefix / "lib" / "libvexbase.so"));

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
