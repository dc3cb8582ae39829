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
    "Usage: plan-observer [-h | --help | --version]\n"
    "Reports the Corvane sync engine's plans as they happen: each plan start with\n"
    "its clients and entities, and each plan end, as console log lines on standard\n"
    "error, with a progress dot on standard output every 4 seconds. It stops by\n"
    "itself once no plan is in progress and 10 seconds have passed since its start\n"
    "or the last plan end. Other arguments are ignored.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 after a normal run; 1 when its module cannot be loaded or\n"
    "report lines could not be written; 255 when the run fails. After a failure\n"
    "the last line on standard error says where the reason is.\n";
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
