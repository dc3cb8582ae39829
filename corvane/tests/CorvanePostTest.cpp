// libCorvane's values and corvane-post's command line and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/Corvane.h"
#include "vexbase/Vexbase.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"

namespace {

std::string utf8(VxString* string) { return string && string->UTF8String() ? string->UTF8String() : ""; }

vxtest::ProgramResult post(std::vector<std::string> args) {
  args.insert(args.begin(), vxtest::buildDir() + "/bin/corvane-post");
  return vxtest::runCaptured(args);
}

TEST(CorvaneTest, ExportsTheEngineValuesAsConstants) {
  EXPECT_EQ(utf8(CorvPlanChangedNotification), "CorvPlanChangedNotification");
  EXPECT_EQ(utf8(CorvPlanPullingObject), "CorvPlanPulling");
  EXPECT_EQ(utf8(CorvPlanEndedObject), "CorvPlanEnded");
  EXPECT_EQ(CorvPlanEndedObject->retainCount(), UINT32_MAX);
}

TEST(CorvanePostTest, HelpGoesToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    auto result = post({flag});
    EXPECT_EQ(result.exitCode, 0) << flag;
    EXPECT_NE(result.out.find("usage: corvane-post start"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(CorvanePostTest, UsageErrorsExitTwoWithTheUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"begin"},
      {"state"},
      {"start", "--client"},
      {"start", "--bogus"},
      {"end", "extra"},
      {"end", "--client", "A"},
      {"start", "--count", "0"},
      {"start", "--count", "-4"},
      {"start", "--count", "many"},
      {"start", "--count"},
      {"end", "--no-object=yes"},
  };
  for (const auto& row : rows) {
    std::string line;
    for (const auto& arg : row) line += arg + " ";
    auto result = post(row);
    EXPECT_EQ(result.exitCode, 2) << line;
    EXPECT_NE(result.err.find("corvane-post: "), std::string::npos) << line << result.err;
    EXPECT_NE(result.err.find("usage: corvane-post"), std::string::npos) << line;
    EXPECT_EQ(result.out, "") << line;
  }
}

TEST(CorvanePostTest, ExitsOneWhenTheBusCannotBeReached) {
  const std::string dir = vxtest::makeTempDir("vxnobus");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/bus").c_str(), 1);
  auto result = post({"end"});
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("session bus"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(CorvanePostTest, ExitsZeroWhenPosted) {
  vxtest::PrivateBus bus;
  ASSERT_TRUE(bus.started());
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"start", "--client", "A", "--entity=X"}, {"end"}, {"state", "CorvPlanPreparing", "--no-object"},
           {"--count", "50", "end"}}) {
    auto result = post(row);
    EXPECT_EQ(result.exitCode, 0) << row[0] << result.err;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
