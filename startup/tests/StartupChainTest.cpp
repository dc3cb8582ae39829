// The start-up chain from mainCommandLine down to the wide main program:
// every way out, with its exit code, what reaches the system log, which
// layers ran, and when the pool drains and the wide vector is freed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChainProbe.h"
#include "YSMainInternal.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/EngineTree.h"
#include "vxtest/Faults.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"

using vx::faults::Point;

// Messages logged before the current run; the witness counts the rest.
static size_t logBaseline = 0;

VX_DEFINE_CLASS(DrainWitness)

void DrainWitness::place(std::vector<std::string>* events, startuptest::LogTap* tap) {
  auto* witness = static_cast<DrainWitness*>(DrainWitness::alloc()->init());
  witness->events_ = events;
  witness->tap_ = tap;
  // The pool takes over the reference from alloc() and nothing here keeps another, so the witness
  // is deallocated when that pool drains.
  witness->autorelease();
}

// Turns the moment of the drain into an event that can be compared. "drained localFree=0 log=1"
// means that the wide vector was still allocated and that the run's one message had already been
// written when the pool let go of its objects.
void DrainWitness::dealloc() {
  // The tap keeps the messages of earlier runs, so the baseline is subtracted: 4 messages now and
  // a baseline of 3 give log=1. poll() first collects what has arrived, which makes the number
  // current at the drain.
  events_->push_back("drained localFree=" + std::to_string(vx::faults::passes(Point::LocalFree)) +
                     " log=" + std::to_string(tap_->poll().size() - logBaseline));
  // Comes last because the line above still reads the object's fields.
  super::dealloc();
}

// A VxException subclass, for the guard that takes subclasses too.
class TestSubException : public VxException {
  VX_OBJECT(TestSubException, VxException)

 protected:
  TestSubException() = default;
};
VX_DEFINE_CLASS(TestSubException)

namespace {

// The ways in which the test's wide main program can end. Those that raise differ in which guard
// is expected to catch them: objcMain's takes VxException and its subclasses, mainCPP's takes the
// rest.
enum class Does { Return0, Return5, RaiseVxException, RaiseSubclass, RaiseObject, RaiseStdException, RaiseInt,
                  RunNullBody, CheckArguments };

// What the test's wide main program does; set by each test.
Does wideMainDoes = Does::Return0;
// Filled by testWideMain, by the witness and by run(), in the order in which things happen; the
// rows compare the whole sequence, so the order of the layers is checked as well.
std::vector<std::string> events;
// Borrowed from the running fixture: set in SetUp, null after TearDown. It stands at file level
// because testWideMain is passed as a plain function pointer and can carry no context.
startuptest::LogTap* tap = nullptr;
std::vector<std::u16string> expectedArguments;

// Records that it ran and places the witness before it acts, so the witness is already in the pool
// however the function is left, by a return or by an exception.
int32_t testWideMain(int32_t argc, LPWSTR* argv) {
  events.push_back("wideMain");
  DrainWitness::place(&events, tap);
  switch (wideMainDoes) {
    case Does::Return0:
      return 0;
    case Does::Return5:
      return 5;
    case Does::RaiseVxException:
      // There is no break here: the case counts on raise() leaving by exception, since a return
      // would run on into the next case. The format and its argument give "reason 7", which the
      // row expects in the log.
      VxException::raise(VXSTR("TestFailure"), VXSTR("reason %d"), 7);
    case Does::RaiseSubclass: {
      VxException* e = TestSubException::alloc()->initWithName(VXSTR("TestSubFailure"), VXSTR("sub"), nullptr);
      // From here the pool owns the exception, so objcMain has to log it before the pool drains.
      // The row checks this by expecting log=1 in the drain event.
      e->autorelease();
      e->raise();
    }
    case Does::RaiseObject:
      // A platform object that is no VxException passes objcMain's guard and ends in mainCPP,
      // where it is logged as an unknown C++ exception.
      vx::raise(VxObject::alloc()->init()->autorelease());
    case Does::RaiseStdException:
      throw std::runtime_error("disk on fire");
    case Does::RaiseInt:
      throw 42;
    case Does::RunNullBody:
      // The null body is found inside YSMainUTF8, whose assertion failure becomes a VxException;
      // this takes the conversion's error path through the real guards.
      return YSMainUTF8(nullptr, argc, argv);
    case Does::CheckArguments: {
      std::vector<std::u16string> seen;
      for (int32_t i = 0; i < argc; ++i) seen.emplace_back(argv[i]);
      // 9 for a match and 1 for a mismatch differ from 0 and from failureExitCode, so neither can
      // be mistaken for a plain success or for a failure of the chain.
      return seen == expectedArguments ? 9 : 1;
    }
  }
  // No test expects 1, so reaching this line shows up as a wrong exit code.
  return 1;
}

// One way through the chain: what is armed or done, then what must be seen. The three counters
// tell how deep the run got; a failed library load, for instance, gives 1, 1, 0, because the heap
// setting was applied, the load was tried and no pool was created.
struct ChainRow {
  std::string what;
  // Without a value nothing is armed and `code` is ignored.
  std::optional<Point> fault;
  uint32_t code;
  Does does;
  int32_t exitCode;
  std::vector<std::string> log;  // patterns: '*' is any text
  std::vector<std::string> events;
  uint64_t heapSettings;
  uint64_t libraryLoads;
  uint64_t poolInits;
};

// Gives a null string a printable form, since building a std::string from a null pointer is
// undefined.
std::string text(VxString* string) { return string ? string->UTF8String() : "(null)"; }

std::vector<ChainRow> chainRows() {
  const std::string F = "returned localFree=1";
  const std::string objcMain = "objcMain caught an exception:\nname       : ";
  const std::string inconsistency = text(VxInternalInconsistencyException());
  auto drained = [](int logged) { return "drained localFree=0 log=" + std::to_string(logged); };
  const std::string unknown = "mainCPP caught an unknown C++ exception";
  return {
      {"the command line is unavailable", Point::GetCommandLineW, 1234, Does::Return0, failureExitCode,
       {"unable to read the command line due to Win32 error 1234"}, {"returned localFree=0"}, 0, 0, 0},
      {"the command line cannot be read", Point::CommandLineRead, EACCES, Does::Return0, failureExitCode,
       {"unable to read the command line due to Win32 error 5: /proc/self/cmdline: Permission denied"},
       {"returned localFree=0"}, 0, 0, 0},
      // Every failed step of the start-up names its reason in one form.
      {"the command line cannot be split", Point::CommandLineToArgvW, 8, Does::Return0, failureExitCode,
       {"unable to split the command line due to Win32 error 8"}, {"returned localFree=0"}, 0, 0, 0},
      {"the process heap is unavailable", Point::GetProcessHeap, 6, Does::Return0, failureExitCode,
       {"unable to enable termination on heap corruption due to Win32 error 6"}, {F}, 0, 0, 0},
      {"the heap setting fails", Point::HeapSetInformation, 87, Does::Return0, failureExitCode,
       {"unable to enable termination on heap corruption due to Win32 error 87"}, {F}, 1, 0, 0},
      {"the library does not load", Point::LoadLibraryA, 126, Does::Return0, failureExitCode,
       {"unable to load Corvane DLL due to Win32 error 126"}, {F}, 1, 1, 0},
      {"the library does not load, another code", Point::LoadLibraryA, 4294967295u, Does::Return0, failureExitCode,
       {"unable to load Corvane DLL due to Win32 error 4294967295"}, {F}, 1, 1, 0},
      {"creating the pool raises a VxException", Point::PoolInitRaises, 0, Does::Return0, failureExitCode,
       {objcMain + inconsistency +
        "\nreason     : the autorelease pool could not be created\nuser info  : (null)\ncall stack : *\n"},
       {F}, 1, 1, 1},
      {"creating the pool yields none", Point::PoolInitYieldsNull, 0, Does::Return0, failureExitCode, {}, {F}, 1, 1,
       1},
      {"creating the pool raises another object", Point::PoolInitRaisesObject, 0, Does::Return0, failureExitCode,
       {unknown}, {F}, 1, 1, 1},
      {"the wide main program returns 0", std::nullopt, 0, Does::Return0, 0, {}, {"wideMain", drained(0), F}, 1, 1,
       1},
      {"the wide main program returns 5", std::nullopt, 0, Does::Return5, 5, {}, {"wideMain", drained(0), F}, 1, 1,
       1},
      {"it raises a VxException", std::nullopt, 0, Does::RaiseVxException, failureExitCode,
       {objcMain + "TestFailure\nreason     : reason 7\nuser info  : (null)\ncall stack : *\n"},
       {"wideMain", drained(1), F}, 1, 1, 1},
      {"it raises a VxException subclass", std::nullopt, 0, Does::RaiseSubclass, failureExitCode,
       {objcMain + "TestSubFailure\nreason     : sub\nuser info  : (null)\ncall stack : *\n"},
       {"wideMain", drained(1), F}, 1, 1, 1},
      {"a null body reaches YSMainUTF8", std::nullopt, 0, Does::RunNullBody, failureExitCode,
       {objcMain + inconsistency +
        "\nreason     : Assertion failure in YSMainUTF8(), YSMainInternal.cpp:134: can't run a nil main "
        "program\nuser info  : *\n"},
       {"wideMain", drained(1), F}, 1, 1, 1},
      {"it raises an object that is no VxException", std::nullopt, 0, Does::RaiseObject, failureExitCode,
       {unknown}, {"wideMain", drained(0), F}, 1, 1, 1},
      {"it raises a std::exception", std::nullopt, 0, Does::RaiseStdException, failureExitCode,
       {"mainCPP caught a C++ exception: disk on fire"}, {"wideMain", drained(0), F}, 1, 1, 1},
      {"it raises another native exception", std::nullopt, 0, Does::RaiseInt, failureExitCode, {unknown},
       {"wideMain", drained(0), F}, 1, 1, 1},
  };
}

class StartupChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chain loads this library for real; without it, runs meant to reach the wide main program
    // would end with failureExitCode for an unrelated reason.
    ASSERT_TRUE(vxtest::built(vxtest::libDir() + "/libCorvane.so"));
    vx::faults::disarmAll();
    tap_.emplace();
    tap = &*tap_;
    events.clear();
  }
  void TearDown() override {
    vx::faults::disarmAll();
    // The tap is destroyed with the fixture, and the pointer must not outlive it.
    tap = nullptr;
  }

  // Runs the chain; the events end with what LocalFree had done by the end.
  int32_t run() {
    int32_t exitCode = mainCommandLine(testWideMain);
    events.push_back("returned localFree=" + std::to_string(vx::faults::passes(Point::LocalFree)));
    return exitCode;
  }

  vxtest::ConfigHome config_;  // no preferences unless a test writes them
  std::optional<startuptest::LogTap> tap_;
};

TEST_F(StartupChain, EveryWayOut) {
  for (const ChainRow& row : chainRows()) {
    SCOPED_TRACE(row.what);
    // Twice: the chain keeps nothing between runs, and the second run shows
    // that every object made on the way was released.
    for (int round = 0; round < 2; ++round) {
      // The counts checked below are absolute, so each round has to start with no fault armed and
      // with the counters at zero.
      vx::faults::disarmAll();
      events.clear();
      size_t loggedBefore = tap->poll().size();
      logBaseline = loggedBefore;
      if (row.fault) vx::faults::arm(*row.fault, row.code);
      wideMainDoes = row.does;
      int64_t liveBefore = vx::liveObjectCount();

      EXPECT_EQ(run(), row.exitCode);

      std::vector<std::string> logged(tap->poll().begin() + static_cast<long>(loggedBefore), tap->poll().end());
      // Stops the test on a difference in number, because the loop below indexes row.log by the
      // position in `logged`.
      ASSERT_EQ(logged.size(), row.log.size()) << (logged.empty() ? "" : logged.front());
      for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_TRUE(startuptest::matchesPattern(row.log[i], logged[i])) << "logged: " << logged[i];
      }
      EXPECT_EQ(events, row.events);
      EXPECT_EQ(vx::faults::passes(Point::HeapSetInformation), row.heapSettings);
      EXPECT_EQ(vx::faults::passes(Point::LoadLibraryA), row.libraryLoads);
      // This point serves as the count of pool creations, also in rows that arm another pool
      // fault: the row for PoolInitYieldsNull expects 1 here too.
      EXPECT_EQ(vx::faults::passes(Point::PoolInitRaises), row.poolInits);
      EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
      if (round == 1) {
        // Left out of the first round, where objects that are made once and then kept may still
        // raise the count.
        EXPECT_EQ(vx::liveObjectCount(), liveBefore);
      }
    }
  }
}

struct PreferenceRow {
  const char* what;
  std::optional<std::string> contents;  // the domain file; none: no file
  uint64_t heapSettings;
};

// Shows that the setting is dropped just for a value that reads as false. A missing file and the
// unreadable "maybe" both keep it on, and neither writes a message.
TEST_F(StartupChain, HeapSettingFollowsThePreference) {
  const PreferenceRow rows[] = {
      {"absent", std::nullopt, 1},
      {"not a valid boolean", R"({"EnableTerminationOnHeapCorruption": "maybe"})", 1},
      {"true", R"({"EnableTerminationOnHeapCorruption": true})", 1},
      {"yes", R"({"EnableTerminationOnHeapCorruption": "YES"})", 1},
      {"false", R"({"EnableTerminationOnHeapCorruption": false})", 0},
      {"0", R"({"EnableTerminationOnHeapCorruption": 0})", 0},
      {"no", R"({"EnableTerminationOnHeapCorruption": "no"})", 0},
  };
  const std::string domain = vxtest::programName();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The domain file outlasts a row, so it is either replaced or removed; otherwise a row without
    // contents would see the previous row's value.
    if (row.contents) config_.writeDomain(domain, *row.contents);
    else config_.removeDomain(domain);
    vx::faults::disarmAll();
    events.clear();
    wideMainDoes = Does::Return5;
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(vx::faults::passes(Point::HeapSetInformation), row.heapSettings);
    EXPECT_EQ(vx::faults::passes(Point::LoadLibraryA), 1u);
    EXPECT_EQ(events.front(), "wideMain");
  }
  EXPECT_TRUE(tap->poll().empty());
}

// Proves that the preference is read before the heap is touched: with both faults armed the result
// is still 0, and neither point was passed.
TEST_F(StartupChain, HeapSettingOffSkipsEvenAFailingHeap) {
  config_.writeDomain(vxtest::programName(), R"({"EnableTerminationOnHeapCorruption": false})");
  vx::faults::arm(Point::GetProcessHeap, 6);
  vx::faults::arm(Point::HeapSetInformation, 87);
  EXPECT_EQ(enableHeapTerminationOnCorruption(), 0u);
  EXPECT_EQ(vx::faults::passes(Point::GetProcessHeap), 0u);
  EXPECT_EQ(vx::faults::passes(Point::HeapSetInformation), 0u);
}

TEST_F(StartupChain, LayerResultsAreWin32Codes) {
  vx::faults::arm(Point::HeapSetInformation, 87);
  EXPECT_EQ(enableHeapTerminationOnCorruption(), 87u);
  vx::faults::arm(Point::GetProcessHeap, 6);
  EXPECT_EQ(enableHeapTerminationOnCorruption(), 6u);
  // Each armed fault is used up by the one call that hit it, so this third call succeeds.
  EXPECT_EQ(enableHeapTerminationOnCorruption(), 0u);
  vx::faults::arm(Point::LoadLibraryA, 126);
  EXPECT_EQ(loadSyncEngineLibrary(), 126u);
  EXPECT_EQ(loadSyncEngineLibrary(), 0u);
  // A failure that left no code behind still reads as a failure.
  vx::faults::arm(Point::LoadLibraryA, 0);
  EXPECT_NE(loadSyncEngineLibrary(), 0u);
}

struct EngineRow {
  const char* what;
  std::optional<std::string> engine;  // what stands as the tree's libCorvane.so
  int status;                         // the child's: the chain's result & 255
  std::vector<std::string> log;
};

// The real load check over real libraries, in a process of its own beside
// each library folder: a library without the engine's values fails it as a
// missing library does, with the code for a missing procedure.
TEST_F(StartupChain, TheLoadCheckWantsTheEngineWithItsValues) {
  const std::vector<std::string> missingProcedure = {"unable to load Corvane DLL due to Win32 error 127"};
  const EngineRow rows[] = {
      {"the engine stand-in", vxtest::libDir() + "/libCorvane.so", 0, {}},
      {"no library", std::nullopt, 255, {"unable to load Corvane DLL due to Win32 error 126"}},
      {"none of the values", "tests/engines/none/libCorvane.so", 255, missingProcedure},
      {"no plan end", "tests/engines/no-ended/libCorvane.so", 255, missingProcedure},
      {"a null plan start", "tests/engines/null-pulling/libCorvane.so", 255, missingProcedure},
      {"a name that is no string", "tests/engines/not-a-string/libCorvane.so", 255, missingProcedure},
      {"a function for the plan end", "tests/engines/function-ended/libCorvane.so", 255, missingProcedure},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::EngineTree tree(row.engine, {"tests/startup_engine_check_child"});
    const size_t loggedBefore = tap->poll().size();
    // A separate process is needed because a library that has loaded stays loaded, and a later row
    // would then not test its own file.
    auto result = vxtest::runCaptured({tree.path("tests/startup_engine_check_child")});
    EXPECT_EQ(result.exitCode, row.status) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The child's datagrams are queued by the time it has exited.
    const std::vector<std::string> logged(tap->poll().begin() + static_cast<long>(loggedBefore), tap->poll().end());
    EXPECT_EQ(logged, row.log);
  }
}

TEST_F(StartupChain, WideMainGetsTheProcessArguments) {
  int count = 0;
  LPWSTR* vector = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(vector, nullptr);
  // Copies the texts, since the LocalFree below releases the vector together with the strings it
  // points to.
  expectedArguments.assign(vector, vector + count);
  // This call counts as a pass of LocalFree before the run begins, so the test judges the exit
  // code and leaves the events alone.
  LocalFree(vector);
  ASSERT_GE(expectedArguments.size(), 1u);
  wideMainDoes = Does::CheckArguments;
  EXPECT_EQ(run(), 9);
}

}  // namespace
