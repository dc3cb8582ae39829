// plan-observer as a real process: where it finds its module, how it maps
// the module's result to an exit status, what it says when it cannot load
// the module, and the two arguments it answers itself.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "vxtest/Paths.h"

namespace fs = std::filesystem;

namespace {

// The build's launcher, and one built for the private folder of a Debian
// package (its module folder is a build setting).
const fs::path kLauncher = fs::path("bin") / "plan-observer";
const fs::path kPrivateFolderLauncher = fs::path("tests") / "launcher_private_folder";

// A private install layout: bin/plan-observer (a copy of `launcher` from the
// build tree) and, when given, a module as MODULE_FOLDER/libPlanObserver.so
// (by default the folder the build's own launcher looks in).
class LayoutTree {
 public:
  explicit LayoutTree(const std::string& module = {}, const fs::path& launcher = kLauncher,
                      const fs::path& moduleFolder = vxtest::libDir())
      : root_(vxtest::makeTempDir("launcher")), moduleFolder_(moduleFolder) {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / moduleFolder_);
    fs::copy_file(fs::path(vxtest::buildDir()) / launcher, this->launcher());
    if (!module.empty()) addModule(module, moduleFolder_);
  }
  ~LayoutTree() { fs::remove_all(root_); }
  fs::path root() const { return root_; }
  std::string launcher() const { return (root_ / "bin" / "plan-observer").string(); }
  std::string modulePath() const { return (root_ / moduleFolder_ / "libPlanObserver.so").string(); }
  void addModule(const std::string& module, const fs::path& folder) {
    fs::create_directories(root_ / folder);
    fs::copy_file(fs::path(vxtest::buildDir()) / "tests" / module, root_ / folder / "libPlanObserver.so");
  }

 private:
  fs::path root_;
  fs::path moduleFolder_;
};

struct ExitRow {
  const char* returned;
  int status;
};

TEST(Launcher, MapsTheModulesResultToTheExitStatus) {
  LayoutTree tree("liblauncher_test_module.so");
  const ExitRow rows[] = {
      {"0", 0},      {"1", 1},       {"5", 5},          {"254", 254},        {"255", 255},
      {"256", 255},  {"-1", 255},    {"2147483647", 255}, {"-2147483648", 255}, {"1000", 255},
  };
  for (const auto& row : rows) {
    auto run = launchertest::runProgram(tree.launcher(), {}, {{"LAUNCHER_TEST_EXIT", row.returned}});
    EXPECT_EQ(run.status, row.status) << row.returned;
    EXPECT_EQ(run.out, "main called on the first thread\n") << row.returned;
    // After a failure, one line says where its report is; this module
    // reports nothing, and without the platform library there is no route.
    const std::string said = row.status == 0 ? "" : "plan-observer: failed with exit code " +
                                                         std::to_string(row.status) + "; no reason was reported\n";
    EXPECT_EQ(run.err, said) << row.returned;
  }
}

TEST(Launcher, PassesNothingAndFindsTheModuleThroughLinks) {
  LayoutTree tree("liblauncher_test_module.so");
  fs::path elsewhere = vxtest::makeTempDir("launcher-link");
  fs::create_symlink(tree.launcher(), elsewhere / "po");
  auto run = launchertest::runProgram((elsewhere / "po").string(), {"--ignored", "x"},
                                      {{"LAUNCHER_TEST_EXIT", "7"}});
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "main called on the first thread\n");
  fs::remove_all(elsewhere);
}

const std::string kUsage =
    "Usage: plan-observer [--follow] [--json] [--plans N]\n"
    "       plan-observer -h | --help | --version\n"
    "Reports the Corvane sync engine's plans as they happen: each plan start with\n"
    "its clients and entities, and each plan end, as console log lines on standard\n"
    "error, with a progress dot on standard output every 4 seconds. Unless told to\n"
    "follow, it stops by itself once no plan is in progress and 10 seconds have\n"
    "passed since its start or the last plan end.\n"
    "\n"
    "      --follow   keep watching: no idle stop; SIGINT or SIGTERM ends the run\n"
    "      --json     one JSON event per line on standard output instead of the\n"
    "                 dots (listening, plan-start, plan-end, bus-lost, bus-back,\n"
    "                 exit); the console log is unchanged\n"
    "      --plans N  stop right after the Nth plan end (N from 1 to 1000000000)\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Any other argument, and every one after \"--\", is converted to UTF-8 and not\n"
    "used; one that is not UTF-8 ends the run with exit status 255.\n"
    "\n"
    "Exit status: 0 after a normal run (with --plans N: the Nth plan end came);\n"
    "1 when its module cannot be loaded, report lines could not be written, or\n"
    "standard output failed under --json; 2 for a bad option; with --plans N,\n"
    "3 when the run ended before the Nth plan end and 4 when it never listened on\n"
    "the session bus; 255 when the run fails. After a failure the last line on\n"
    "standard error says where the reason is.\n";
const std::string kVersion = "plan-observer " VX_VERSION "\nNo licence has been granted: all rights reserved.\n";
const std::string kModuleRan = "main called on the first thread\n";

struct ArgumentRow {
  std::vector<std::string> arguments;
  const std::string& out;
};

// --help, -h and --version are answered before anything is loaded: the
// module does not run (it would print its line), and the answer is the same
// without any module at all. The first of them wins; after "--", and in any
// other spelling, they are the module's arguments, which it ignores.
TEST(Launcher, AnswersHelpAndVersionBeforeLoadingAnything) {
  LayoutTree tree("liblauncher_test_module.so");
  LayoutTree empty;
  const ArgumentRow rows[] = {
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--version"}, kVersion},
      {{"--help", "--version"}, kUsage},
      {{"--version", "-h"}, kVersion},
      {{"ignored", "--version", "--help"}, kVersion},
      {{}, kModuleRan},
      {{"--", "--help"}, kModuleRan},
      {{"--helps"}, kModuleRan},
      {{"--help=yes"}, kModuleRan},
      {{"-help"}, kModuleRan},
      {{"-hv"}, kModuleRan},
      {{"--Version"}, kModuleRan},
      {{"-V"}, kModuleRan},
  };
  for (const ArgumentRow& row : rows) {
    std::string shown;
    for (const std::string& argument : row.arguments) shown += " '" + argument + "'";
    SCOPED_TRACE("arguments:" + shown);
    auto run = launchertest::runProgram(tree.launcher(), row.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    if (&row.out == &kModuleRan) continue;
    auto alone = launchertest::runProgram(empty.launcher(), row.arguments);
    EXPECT_EQ(alone.status, 0) << "no module needed";
    EXPECT_EQ(alone.out, row.out);
    EXPECT_EQ(alone.err, "");
  }

  // A standard output that cannot take the answer: exit 1 and why.
  auto closed = launchertest::runProgram("/bin/sh", {"-c", "exec \"$0\" --version >&-", tree.launcher()});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "plan-observer: write error: Bad file descriptor\n");
}

struct OptionRow {
  std::vector<std::string> arguments;
  int status;
  std::string out;  // what the module printed, or the usage
  std::string err;
};

// What the module is handed, as the settings module prints it, and the
// module's main after it.
std::string handed(int follow, int json, uint64_t plans) {
  return "settings size=32 follow=" + std::to_string(follow) + " json=" + std::to_string(json) +
         " plans=" + std::to_string(plans) + "\nmain\n";
}

std::string usageError(const std::string& message) {
  return "plan-observer: " + message + "\nTry 'plan-observer --help' for more information.\n";
}

// The options the program reads for the module: each row's arguments, the
// exit status, what the module was handed (or nothing, when the program
// stopped first) and standard error. Read from the first argument to "--";
// --help and --version end the reading where they stand; any argument that
// is not one of the options is the module's and unused, whatever it looks
// like.
TEST(Launcher, ReadsTheRunsOptionsOnceAndSaysWhatIsWrongWithThem) {
  LayoutTree tree("liblauncher_test_settings_module.so");
  const std::string notANumber = "--plans needs a number from 1 to 1000000000, not ";
  const OptionRow rows[] = {
      {{}, 0, handed(0, 0, 0), ""},
      {{"--follow"}, 0, handed(1, 0, 0), ""},
      {{"--json"}, 0, handed(0, 1, 0), ""},
      {{"--plans", "3"}, 0, handed(0, 0, 3), ""},
      {{"--plans=7"}, 0, handed(0, 0, 7), ""},
      {{"--plans", "007"}, 0, handed(0, 0, 7), ""},
      {{"--json", "--plans", "1000000000", "--follow"}, 0, handed(1, 1, 1000000000), ""},
      {{"unused", "--follow", "--", "--json", "--plans", "0"}, 0, handed(1, 0, 0), ""},
      {{"--jsn", "-f", "--Follow", "--plan", "3", "--help=yes", "-json"}, 0, handed(0, 0, 0), ""},
      {{"--help", "--plans", "0"}, 0, kUsage, ""},
      {{"--follow", "--version"}, 0, kVersion, ""},
      {{"--plans"}, 2, "", usageError("--plans needs a number")},
      {{"--plans", "0"}, 2, "", usageError(notANumber + "'0'")},
      {{"--plans", "-1"}, 2, "", usageError(notANumber + "'-1'")},
      {{"--plans", "+3"}, 2, "", usageError(notANumber + "'+3'")},
      {{"--plans", " 3"}, 2, "", usageError(notANumber + "' 3'")},
      {{"--plans", "3x"}, 2, "", usageError(notANumber + "'3x'")},
      {{"--plans", ""}, 2, "", usageError(notANumber + "''")},
      {{"--plans="}, 2, "", usageError(notANumber + "''")},
      {{"--plans", "1000000001"}, 2, "", usageError(notANumber + "'1000000001'")},
      {{"--plans", "18446744073709551617"}, 2, "", usageError(notANumber + "'18446744073709551617'")},
      {{"--plans", "\x01\xFF\xC2\x9B\xC3\xA9"}, 2, "", usageError(notANumber + "'\\x01\\xFF\\x9B\xC3\xA9'")},
      {{"--plans", "--help"}, 2, "", usageError(notANumber + "'--help'")},
      {{"--plans", "0", "--help"}, 2, "", usageError(notANumber + "'0'")},
      {{"--plans", "1", "--plans", "2"}, 2, "", usageError("--plans given twice")},
      {{"--follow", "--follow"}, 2, "", usageError("--follow given twice")},
      {{"--json", "x", "--json"}, 2, "", usageError("--json given twice")},
      {{"--json=yes"}, 2, "", usageError("--json takes no value")},
      {{"--follow="}, 2, "", usageError("--follow takes no value")},
  };
  for (const OptionRow& row : rows) {
    std::string shown;
    for (const std::string& argument : row.arguments) shown += " '" + argument + "'";
    SCOPED_TRACE("arguments:" + shown);
    auto run = launchertest::runProgram(tree.launcher(), row.arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
  // A value longer than a line is cut.
  auto run = launchertest::runProgram(tree.launcher(), {"--plans", std::string(5000, '9')});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, usageError(notANumber + "'" + std::string(200, '9') + "...'"));
}

// With --json, a standard output that cannot be written at all is said
// before anything is loaded; without it the run goes on as it always did.
TEST(Launcher, JsonNeedsAStandardOutputOpenForWriting) {
  LayoutTree tree("liblauncher_test_settings_module.so");
  const std::string refused = "plan-observer: --json needs a standard output open for writing: Bad file descriptor\n";
  struct Row {
    const char* redirection;
    const char* option;
    int status;
    std::string err;
  } const rows[] = {
      {">&-", "--json", 1, refused},
      {"1</dev/null", "--json", 1, refused},
      {">&-", "--follow", 0, ""},
      {">/dev/null", "--json", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.redirection) + " " + row.option);
    auto run = launchertest::runProgram(
        "/bin/sh", {"-c", std::string("exec \"$0\" \"$1\" ") + row.redirection, tree.launcher(), row.option});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, row.err);
  }
}

struct DescriptorRow {
  const char* redirections;  // after `exec LAUNCHER </dev/zero`
  const char* report;
};

// A standard descriptor the program was started without is opened on
// /dev/null before anything else can take its number, and the module is
// told which were closed; the others stay as they were given.
TEST(Launcher, FillsClosedStandardDescriptorsAndTellsTheModule) {
  LayoutTree tree("liblauncher_descriptor_module.so");
  const fs::path report = tree.root() / "report";
  const DescriptorRow rows[] = {
      {"", "closed: in 0, out 0, err 0; 0 /dev/zero, 1 pipe, 2 pipe\n"},
      {"<&-", "closed: in 1, out 0, err 0; 0 /dev/null, 1 pipe, 2 pipe\n"},
      {">&-", "closed: in 0, out 1, err 0; 0 /dev/zero, 1 /dev/null, 2 pipe\n"},
      {"2>&-", "closed: in 0, out 0, err 1; 0 /dev/zero, 1 pipe, 2 /dev/null\n"},
      {">&- 2>&-", "closed: in 0, out 1, err 1; 0 /dev/zero, 1 /dev/null, 2 /dev/null\n"},
      {"<&- >&- 2>&-", "closed: in 1, out 1, err 1; 0 /dev/null, 1 /dev/null, 2 /dev/null\n"},
  };
  for (const DescriptorRow& row : rows) {
    SCOPED_TRACE(row.redirections);
    fs::remove(report);
    auto run = launchertest::runProgram(
        "/bin/sh", {"-c", std::string("exec \"$0\" </dev/zero ") + row.redirections, tree.launcher()},
        {{"LAUNCHER_TEST_REPORT", report.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(launchertest::readFile(report), row.report);
  }
}

TEST(Launcher, MissingModuleIsOneLineAndExit1) {
  LayoutTree tree;
  auto run = launchertest::runProgram(tree.launcher(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string prefix = "plan-observer: cannot load module " + tree.modulePath() + ": ";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_GT(run.err.size(), prefix.size() + 1) << "no reason given";
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
}

TEST(Launcher, ModuleWithoutMainIsOneLineAndExit1) {
  LayoutTree tree("liblauncher_test_module_without_main.so");
  auto run = launchertest::runProgram(tree.launcher(), {});
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "plan-observer: cannot load module " + tree.modulePath() + ": ";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("main"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(Launcher, BuiltForAPrivateFolderLoadsItsModuleFromThereOnly) {
  LayoutTree tree({}, kPrivateFolderLauncher, VX_PRIVATE_MODULE_DIR);
  // A module in lib/, where the ordinary build keeps it, is not this launcher's.
  tree.addModule("liblauncher_test_module.so", "lib");
  auto missing = launchertest::runProgram(tree.launcher(), {});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  const std::string prefix = "plan-observer: cannot load module " + tree.modulePath() + ": ";
  EXPECT_EQ(missing.err.rfind(prefix, 0), 0u) << missing.err;

  tree.addModule("liblauncher_test_module.so", VX_PRIVATE_MODULE_DIR);
  auto run = launchertest::runProgram(tree.launcher(), {}, {{"LAUNCHER_TEST_EXIT", "7"}});
  EXPECT_EQ(run.status, 7) << run.err;
  EXPECT_EQ(run.out, "main called on the first thread\n");
  EXPECT_EQ(run.err, "plan-observer: failed with exit code 7; no reason was reported\n");
}

}  // namespace
