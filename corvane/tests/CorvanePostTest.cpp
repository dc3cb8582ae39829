// libCorvane's values and corvane-post's command line: what it prints on
// each stream and its exit status.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane/Corvane.h"
#include "vexbase/Vexbase.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Matcher;
using ::testing::ResultOf;
using ::testing::StartsWith;
using ::testing::StrEq;

// A null string, or one with no UTF-8 form, reads as "", so a missing value fails the comparison
// with both texts shown instead of crashing the test.
std::string utf8(VxString* string) { return string && string->UTF8String() ? string->UTF8String() : ""; }

TEST(CorvaneTest, ExportsTheEngineValuesAsConstants) {
  EXPECT_EQ(utf8(CorvPlanChangedNotification), "CorvPlanChangedNotification");
  // The symbol and its text differ here: the symbol ends in Object, the string does not.
  EXPECT_EQ(utf8(CorvPlanPullingObject), "CorvPlanPulling");
  EXPECT_EQ(utf8(CorvPlanEndedObject), "CorvPlanEnded");
  // The highest 32-bit count is what a constant string reports, whatever references are taken to
  // it.
  EXPECT_EQ(CorvPlanEndedObject->retainCount(), UINT32_MAX);
}

// Where the row's posts go: the test's private bus, or an address where no
// bus listens.
enum class Bus { Private, Unreachable };

// One run of the program and what it must give. Rows fill the fields by position, so their order
// matters; the bus stands last with a default, so that only rows for the unreachable bus name it.
// The arguments leave out the program's own path.
struct PostRow {
  std::vector<std::string> args;
  int exitCode;
  Matcher<const std::string&> out;
  Matcher<const std::string&> err;
  Bus bus = Bus::Private;
};

// A usage error: one line, the pointer to --help, nothing on standard output.
PostRow usageError(std::vector<std::string> args, const std::string& message) {
  // Both streams are matched in full, so any extra output fails the row. The message comes without
  // the program's name, which is added here.
  return {std::move(args), 2, StrEq(""),
          StrEq("corvane-post: " + message + "\nTry 'corvane-post --help' for more information.\n")};
}

TEST(CorvanePostTest, PrintsAndExitsAsEachCommandLineCalls) {
  // The rejected argument follows in quotes, as in range + "'0'".
  const std::string range = "--count needs a number from 1 to 1000000000, not ";
  const Matcher<const std::string&> usage =
      AllOf(StartsWith("usage: corvane-post start [--client ID]... [--entity NAME]... [--no-object] [--count N]\n"),
            EndsWith("Exit status: 0 posted, 1 the session bus cannot be reached, 2 usage error.\n"));
  // The project's version, as the build gives it to the program.
  const Matcher<const std::string&> version =
      StrEq("corvane-post " CORVANE_POST_VERSION "\nNo licence has been granted: all rights reserved.\n");
  // The one line of the platform's console log that says why; corvane-post
  // adds nothing to it.
  const Matcher<const std::string&> notPosted = ResultOf(
      vxtest::consoleMessages, ElementsAre(StartsWith("notification CorvPlanChangedNotification not posted: ")));

  // In the count rows, "many" fails because strtoul stops at its first letter, while "-4" is
  // turned away before strtoul is called. The bytes C2 9B are one control character, U+009B, and
  // so print as the single escape \x9B. The unreachable row with a count of 3 still expects one
  // log line, since the program returns at the first failed post.
  const std::vector<PostRow> rows = {
      {{"--help"}, 0, usage, StrEq("")},
      {{"-h"}, 0, usage, StrEq("")},
      {{"end", "--help"}, 0, usage, StrEq("")},
      {{"--version"}, 0, version, StrEq("")},
      // What comes after --help or --version is not read; what comes before is.
      {{"end", "--version", "--bogus"}, 0, version, StrEq("")},
      usageError({"--bogus", "--version"}, "unknown option '--bogus'"),
      usageError({}, "no command given"),
      usageError({"begin"}, "unknown command 'begin'"),
      usageError({"state"}, "state needs a NAME"),
      usageError({"start", "--client"}, "--client needs a value"),
      usageError({"start", "--bogus"}, "unknown option '--bogus'"),
      usageError({"end", "extra"}, "unexpected argument 'extra'"),
      usageError({"end", "--client", "A"}, "--client and --entity go with start"),
      usageError({"start", "--count"}, "--count needs a number"),
      usageError({"start", "--count", "0"}, range + "'0'"),
      usageError({"start", "--count", "-4"}, range + "'-4'"),
      usageError({"start", "--count=many"}, range + "'many'"),
      usageError({"end", "--count", "2", "--count", "3"}, "--count given twice"),
      usageError({"end", "--no-object=yes"}, "--no-object takes no value"),
      usageError({"--version=2"}, "--version takes no value"),
      usageError({"start", "--client", "ab\xFF"}, "a client or entity name is not UTF-8"),
      usageError({"state", "\xC3("}, "the state NAME is not UTF-8"),
      // An argument cannot break the line or drive the terminal.
      usageError({"end", "a\nb\x1B[2J\xC2\x9B"}, "unexpected argument 'a\\x0Ab\\x1B[2J\\x9B'"),
      {{"start", "--client", "A", "--entity=X"}, 0, StrEq(""), StrEq("")},
      {{"end"}, 0, StrEq(""), StrEq("")},
      {{"state", "CorvPlanPreparing", "--no-object"}, 0, StrEq(""), StrEq("")},
      {{"--count", "50", "end"}, 0, StrEq(""), StrEq("")},
      {{"end"}, 1, StrEq(""), notPosted, Bus::Unreachable},
      {{"start", "--client", "A", "--count", "3"}, 1, StrEq(""), notPosted, Bus::Unreachable},
  };

  vxtest::PrivateBus bus;
  // Stops the test before the temporary folder is made, so that nothing is left to remove.
  ASSERT_TRUE(bus.started());
  // No socket is ever made in this folder, so an address inside it leads to no bus.
  const std::string nowhere = vxtest::makeTempDir("vxnobus");
  for (const PostRow& row : rows) {
    std::string line = "corvane-post";
    for (const auto& arg : row.args) line += " " + arg;
    SCOPED_TRACE(line);
    std::vector<std::string> argv = {vxtest::buildDir() + "/bin/corvane-post"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // Set before the program starts, so that it inherits the address; the scope ends with the row,
    // and the next one sets its own.
    vxtest::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", row.bus == Bus::Private
                                                                      ? bus.address()
                                                                      : "unix:path=" + nowhere + "/bus");
    auto result = vxtest::runCaptured(argv);
    // These checks do not end the loop: one failing row leaves the others to run, and the trace
    // names its command line.
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_THAT(result.out, row.out);
    EXPECT_THAT(result.err, row.err);
  }
  // rmdir removes only an empty folder, which is enough as the test puts nothing in it.
  rmdir(nowhere.c_str());
}

}  // namespace
