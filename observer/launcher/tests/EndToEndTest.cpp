// The real tool through its launcher: a normal run, a missing or broken
// engine library, an argument that is not UTF-8, and a closed standard
// error.
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/EngineTree.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/NotifySocket.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"
#include "vxtest/SilentBus.h"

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
  const std::string notFound = "; the engine library: " + (root / libDir() / "libCorvane.so").string() +
                               ": No such file or directory; libCorvane.so: cannot open shared object file: No "
                               "such file or directory\n";
  EXPECT_EQ(run.err, "plan-observer: failed with exit code 255; the reason is in the system log: journalctl -t "
                     "plan-observer" + notFound);

  // With no log daemon at all, the report comes to standard error, above the
  // launcher's line that says so.
  const fs::path none = root / "no-such-socket";
  auto alone = launchertest::runProgram((root / "bin" / "plan-observer").string(), {},
                                        {{"XDG_CONFIG_HOME", config.path()},
                                         {"MURRIN_JOURNAL_SOCKET", none.string()},
                                         {"MURRIN_SYSLOG_SOCKET", none.string()}});
  EXPECT_EQ(alone.status, 255) << alone.err;
  const std::string head = "plan-observer: failed with exit code 255; the reason is in the lines above (no system "
                           "log daemon took it)";
  EXPECT_TRUE(std::regex_match(alone.err, std::regex("[0-9-]+ [0-9:.]+ plan-observer\\[[0-9]+:[0-9]+\\] unable to "
                                                     "load Corvane DLL due to Win32 error 126\n[^\n]*\n")))
      << alone.err;
  EXPECT_EQ(lastLine(alone.err), head + notFound.substr(0, notFound.size() - 1));
  EXPECT_TRUE(receiver.pending().empty());
  fs::remove_all(root);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The engine stand-in's bytes with `size` bytes at `offset` replaced by
// the low bytes of `value` (little-endian, as the ELF header of this
// machine's libraries is).
std::string patched(std::string bytes, std::size_t offset, unsigned value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// What stands as a tree's libCorvane.so.
using EnginePlacer = std::function<void(const vxtest::EngineTree& tree)>;

struct BrokenEngineRow {
  const char* what;
  EnginePlacer place;  // null: no libCorvane.so at all
  unsigned code;
  // What the closing line says of the engine library after "the engine
  // library: "; PATH stands for the tree's libCorvane.so.
  std::string reason;
};

// Every way an engine library can fail to load, through the real tool: the
// one system-log report with the Windows code, and the launcher's closing
// line with the path tried and the loader's (or the load check's) reason.
TEST_F(LauncherEndToEnd, EachBrokenEngineLibraryIsNamedWithItsCodeAndReason) {
  const std::string standIn = readFile(build() / libDir() / "libCorvane.so");
  ASSERT_GT(standIn.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header{};
  std::memcpy(&header, standIn.data(), sizeof header);
  const unsigned otherMachine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  // The linker writes the section headers last, after everything the
  // loader maps.
  const std::size_t sections = header.e_shoff;
  ASSERT_GT(sections, 2048u);
  ASSERT_LT(sections, standIn.size());

  // A broken build of the tree's (tests/engines/NAME/libCorvane.so).
  auto built = [](const std::string& name) -> EnginePlacer {
    return [name](const vxtest::EngineTree& tree) {
      tree.placeEngine(readFile(build() / "tests" / "engines" / name / "libCorvane.so"));
    };
  };
  auto bytes = [](std::string contents) -> EnginePlacer {
    return [contents](const vxtest::EngineTree& tree) { tree.placeEngine(contents); };
  };
  const std::string missingSymbol = ": undefined symbol: ";
  const BrokenEngineRow rows[] = {
      {"absent", nullptr, 126,
       "PATH: No such file or directory; libCorvane.so: cannot open shared object file: No such file or directory"},
      {"truncated after what the loader maps", bytes(standIn.substr(0, sections)), 193,
       "PATH: file too short: it ends at byte " + std::to_string(sections) + ", before its section headers"},
      {"truncated inside what the loader maps", bytes(standIn.substr(0, 2048)), 193,
       "PATH: file too short: it ends at byte 2048, inside the data it maps"},
      {"shorter than an ELF header", bytes("engine\n"), 193, "PATH: file too short"},
      {"plain text", bytes("#!/bin/sh\n# The Corvane sync engine, as a script: not a library for any machine.\n"),
       193, "PATH: invalid ELF header"},
      {"32-bit", bytes(patched(standIn, EI_CLASS, ELFCLASS32, 1)), 193, "PATH: wrong ELF class: ELFCLASS32"},
      {"for another machine", bytes(patched(standIn, offsetof(Elf64_Ehdr, e_machine), otherMachine, 2)), 193,
       "PATH: ELF file for machine " + std::to_string(otherMachine) + ", not this one's " +
           std::to_string(header.e_machine)},
      // Opening a FIFO for reading waits for a writer: refused unopened.
      {"a FIFO", [](const vxtest::EngineTree& tree) { ASSERT_EQ(mkfifo(tree.enginePath().c_str(), 0600), 0); }, 193,
       "PATH: not a regular file"},
      {"a library it needs is missing", built("needs-a-library"), 126,
       "PATH: libCorvStubNeeded.so: cannot open shared object file: No such file or directory"},
      {"a symbol it needs is defined nowhere", built("unbound-symbol"), 127,
       "PATH" + missingSymbol + "CorvStubFunctionNoLibraryDefines"},
      {"an engine value is missing", built("no-ended"), 127, "PATH" + missingSymbol + "CorvPlanEndedObject"},
      {"an engine value is a function", built("function-ended"), 127,
       "PATH: CorvPlanEndedObject is not a variable that holds a pointer"},
      {"an engine value is null", built("null-pulling"), 127, "PATH: CorvPlanPullingObject holds no object"},
      {"an engine value is no string", built("not-a-string"), 127,
       "PATH: CorvPlanChangedNotification holds an object that is not a string"},
  };
  vxtest::ConfigHome config;
  for (const BrokenEngineRow& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::EngineTree tree(std::nullopt, {"bin/plan-observer"});
    if (row.place) row.place(tree);
    vxtest::JournalReceiver receiver;
    auto run = launchertest::runProgram(tree.path("bin/plan-observer"), {}, toolEnvironment(config));
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messages(receiver), std::vector<std::string>{"unable to load Corvane DLL due to Win32 error " +
                                                           std::to_string(row.code)});
    std::string reason = row.reason;
    reason.replace(reason.find("PATH"), 4, tree.enginePath());
    EXPECT_EQ(run.err, "plan-observer: failed with exit code 255; the reason is in the system log: journalctl -t "
                       "plan-observer; the engine library: " + reason + "\n");
  }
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

// The lines of `text`, each without its line break; a last line without one
// is kept as it is, with "<no line break>" after it.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line break>");
  return lines;
}

// A run that never listened on the session bus: how the bus was missing,
// the options, and what the run must end with.
struct NeverListenedRow {
  const char* name;
  enum class Bus { Unset, Garbage, NobodyAccepts, Silent, HelloOnly } bus;
  std::vector<std::string> arguments;
  bool standardErrorClosed;  // started with 2>&-
  int status;
};

void PrintTo(const NeverListenedRow& row, std::ostream* os) { *os << row.name; }

class NeverListenedRun : public LauncherEndToEnd, public ::testing::WithParamInterface<NeverListenedRow> {};

// No bus, a garbage address, a socket nobody accepts on, a daemon that
// takes the connection and never answers, and one that answers Hello and
// never AddMatch: the run ends by the idle rule (about 12 s, plus the 1 s
// bound of the first exchange), never says READY=1 nor, under --json,
// `listening`, and exits 4, no failure: no closing line, one line that the
// bus is not available. Lost lines come first: without standard error the
// status is 1, and the exit event says so.
TEST_P(NeverListenedRun, ExitsFourWithoutSayingItListened) {
  const NeverListenedRow& row = GetParam();
  vxtest::JournalReceiver receiver;
  vxtest::ConfigHome config;
  const fs::path folder = vxtest::makeTempDir("never-listened");
  vxtest::NotifySocket notify((folder / "notify").string());
  ASSERT_TRUE(notify.bound());
  std::optional<vxtest::SilentBus> silent;
  auto environment = toolEnvironment(config);
  environment["NOTIFY_SOCKET"] = (folder / "notify").string();
  switch (row.bus) {
    case NeverListenedRow::Bus::Unset:
      environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
      environment["XDG_RUNTIME_DIR"] = std::nullopt;
      break;
    case NeverListenedRow::Bus::Garbage:
      environment["DBUS_SESSION_BUS_ADDRESS"] = "not an address at all";
      break;
    case NeverListenedRow::Bus::NobodyAccepts:
      environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folder / "no-bus").string();
      break;
    case NeverListenedRow::Bus::Silent:
    case NeverListenedRow::Bus::HelloOnly:
      silent.emplace((folder / "bus").string(), row.bus == NeverListenedRow::Bus::HelloOnly
                                                    ? vxtest::SilentBus::Answers::HelloOnly
                                                    : vxtest::SilentBus::Answers::Nothing);
      ASSERT_TRUE(silent->started());
      environment["DBUS_SESSION_BUS_ADDRESS"] = silent->address();
      break;
  }
  const std::string tool = (build() / "bin" / "plan-observer").string();
  std::vector<std::string> arguments = {"-c", row.standardErrorClosed ? "exec \"$0\" \"$@\" 2>&-" : "exec \"$0\" \"$@\"",
                                        tool};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  auto run = launchertest::runProgram("/bin/sh", arguments, environment);
  EXPECT_EQ(run.status, row.status) << run.err;
  if (silent) {
    EXPECT_GE(silent->connections(), 1);
  }

  for (auto datagram = notify.next(0); datagram; datagram = notify.next(0)) {
    EXPECT_EQ(datagram->find("READY=1"), std::string::npos) << *datagram;
  }
  const bool json = std::find(row.arguments.begin(), row.arguments.end(), "--json") != row.arguments.end();
  if (json) {
    // Every line one JSON object: the bus's loss and the run's exit.
    std::vector<std::string> events;
    for (const std::string& line : linesOf(run.out)) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(event.is_object()) << "not one JSON object: " << line;
      events.push_back(event.value("event", "<none>"));
      if (events.back() == "exit") {
        EXPECT_EQ(event.value("status", -1), row.status) << line;
        EXPECT_EQ(event.value("plans", -1), 0) << line;
      }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"bus-lost", "exit"})) << run.out;
  } else {
    EXPECT_EQ(run.out, "...");
  }
  if (row.standardErrorClosed) {
    EXPECT_EQ(run.err, "");
  } else {
    const auto lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("] session bus not available: "), std::string::npos) << lines[0];
    EXPECT_EQ(run.err.find("failed with exit code"), std::string::npos) << run.err;
  }
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, NeverListenedRun,
    ::testing::Values(NeverListenedRow{"NoBusVariables", NeverListenedRow::Bus::Unset, {}, false, 4},
                      NeverListenedRow{"GarbageAddressJson", NeverListenedRow::Bus::Garbage, {"--json"}, false, 4},
                      NeverListenedRow{"NobodyAccepts", NeverListenedRow::Bus::NobodyAccepts, {}, false, 4},
                      NeverListenedRow{"SilentJson", NeverListenedRow::Bus::Silent, {"--json"}, false, 4},
                      NeverListenedRow{"HelloButNoMatchJson", NeverListenedRow::Bus::HelloOnly, {"--json"}, false,
                                       4},
                      NeverListenedRow{"PlansOneNobodyAccepts", NeverListenedRow::Bus::NobodyAccepts,
                                       {"--plans", "1"}, false, 4},
                      NeverListenedRow{"JsonWithoutStandardError", NeverListenedRow::Bus::NobodyAccepts,
                                       {"--json"}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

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
  for (const char* program : {"plan-observer", "corvane-post"}) {
    EXPECT_TRUE(fs::exists(prefix / "share" / "bash-completion" / "completions" / program)) << program;
  }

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
