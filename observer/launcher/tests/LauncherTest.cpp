// plan-observer as a real process: where it finds its module, how it maps
// the module's result to an exit status, what it says when it cannot load
// the module, and the two arguments it answers itself.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <sstream>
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

// What --help promises (the man page, the README): a short usage on
// standard output that starts with the program's synopsis and gives each
// option a line of its own, no line wider than an 80-column terminal.
void expectUsage(const std::string& out) {
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind("Usage: plan-observer ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n') << out;
  std::set<std::string> described;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    // An option's line: blanks, the option's spellings ("-h, --help"), two
    // blanks, what it does.
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] != '-') continue;
    const std::size_t gap = line.find("  ", first);
    if (gap == std::string::npos) continue;
    std::istringstream names(line.substr(first, gap - first));
    for (std::string name; std::getline(names, name, ',');) {
      described.insert(name.substr(name.find_first_not_of(' ')));
    }
  }
  for (const char* option : {"--follow", "--json", "--plans N", "-h", "--help", "--version"}) {
    EXPECT_TRUE(described.count(option)) << option << " has no line of its own in:\n" << out;
  }
}

const std::string kVersion = "plan-observer " VX_VERSION "\nNo licence has been granted: all rights reserved.\n";
const std::string kModuleRan = "main called on the first thread\n";

// What an answer is: the usage, the version, or the module's run.
enum class Answer { Usage, Version, ModuleRan };

struct ArgumentRow {
  std::vector<std::string> arguments;
  Answer answer;
};

// --help, -h and --version are answered before anything is loaded: the
// module does not run (it would print its line), and the answer is the same
// without any module at all. The first of them wins; after "--", and in any
// other spelling, they are the module's arguments, which it ignores.
TEST(Launcher, AnswersHelpAndVersionBeforeLoadingAnything) {
  LayoutTree tree("liblauncher_test_module.so");
  LayoutTree empty;
  const auto help = launchertest::runProgram(tree.launcher(), {"--help"});
  EXPECT_EQ(help.status, 0);
  expectUsage(help.out);
  const ArgumentRow rows[] = {
      {{"--help"}, Answer::Usage},
      {{"-h"}, Answer::Usage},
      {{"--version"}, Answer::Version},
      {{"--help", "--version"}, Answer::Usage},
      {{"--version", "-h"}, Answer::Version},
      {{"ignored", "--version", "--help"}, Answer::Version},
      {{}, Answer::ModuleRan},
      {{"--", "--help"}, Answer::ModuleRan},
      {{"--helps"}, Answer::ModuleRan},
      {{"--help=yes"}, Answer::ModuleRan},
      {{"-help"}, Answer::ModuleRan},
      {{"-hv"}, Answer::ModuleRan},
      {{"--Version"}, Answer::ModuleRan},
      {{"-V"}, Answer::ModuleRan},
  };
  for (const ArgumentRow& row : rows) {
    std::string shown;
    for (const std::string& argument : row.arguments) shown += " '" + argument + "'";
    SCOPED_TRACE("arguments:" + shown);
    // Every spelling of the usage gives the same text.
    const std::string& out = row.answer == Answer::Usage ? help.out : row.answer == Answer::Version ? kVersion : kModuleRan;
    auto run = launchertest::runProgram(tree.launcher(), row.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    if (row.answer == Answer::ModuleRan) continue;
    auto alone = launchertest::runProgram(empty.launcher(), row.arguments);
    EXPECT_EQ(alone.status, 0) << "no module needed";
    EXPECT_EQ(alone.out, out);
    EXPECT_EQ(alone.err, "");
  }

  // A standard output that cannot take the answer: exit 1 and why.
  auto closed = launchertest::runProgram("/bin/sh", {"-c", "exec \"$0\" --version >&-", tree.launcher()});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "plan-observer: write error: Bad file descriptor\n");
}

// The libraries the dynamic loader opened for a run of `program`, by file
// name, from its own record of the run (LD_DEBUG=files). The run has a
// session bus address that leads nowhere.
std::set<std::string> librariesOpened(const std::string& program, const std::vector<std::string>& arguments,
                                      launchertest::Finished* run) {
  const fs::path folder = vxtest::makeTempDir("launcher-loads");
  *run = launchertest::runProgram(program, arguments,
                                  {{"LD_DEBUG", "files"},
                                   {"LD_DEBUG_OUTPUT", (folder / "record").string()},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()}});
  std::set<std::string> opened;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::istringstream record(launchertest::readFile(entry.path().string()));
    for (std::string line; std::getline(record, line);) {
      const std::size_t at = line.find("file=");
      if (at == std::string::npos) continue;
      const std::size_t end = line.find_first_of(" ;", at);
      opened.insert(fs::path(line.substr(at + 5, end == std::string::npos ? end : end - at - 5)).filename().string());
    }
  }
  fs::remove_all(folder);
  return opened;
}

// --help, --version and a bad option are answered by the program alone: in
// the build's own layout, with the real module, platform and engine beside
// it, the loader opens none of them, nor libsystemd, without which nothing
// can reach a bus. (The record does show a module that is loaded: the
// stand-in's run at the end.)
TEST(Launcher, AnswersWithoutOpeningALibraryOfTheProject) {
  const std::string launcher = (fs::path(vxtest::buildDir()) / kLauncher).string();
  struct Row {
    std::vector<std::string> arguments;
    int status;
  } const rows[] = {
      {{"--help"}, 0}, {{"-h"}, 0}, {{"--version"}, 0}, {{"--plans", "0"}, 2}, {{"--json=yes"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0]);
    launchertest::Finished run;
    const std::set<std::string> opened = librariesOpened(launcher, row.arguments, &run);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_TRUE(opened.count("libc.so.6")) << "the loader kept no record";
    for (const char* library :
         {"libPlanObserver.so", "libvexbase.so", "libvexbase.so.0", "libCorvane.so", "libsystemd.so.0"}) {
      EXPECT_FALSE(opened.count(library)) << library;
    }
  }

  LayoutTree tree("liblauncher_test_module.so");
  launchertest::Finished run;
  const std::set<std::string> opened = librariesOpened(tree.launcher(), {}, &run);
  EXPECT_EQ(run.out, kModuleRan);
  EXPECT_TRUE(opened.count("libPlanObserver.so"));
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
  const std::string usage = launchertest::runProgram(tree.launcher(), {"--help"}).out;
  expectUsage(usage);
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
      {{"--help", "--plans", "0"}, 0, usage, ""},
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
