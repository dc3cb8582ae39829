// The end of a run as the program's call after `main` makes it: the exit
// status from what the run wanted (--follow, --plans N) and saw (plan ends,
// whether it ever listened), the exit event with that status under --json,
// and a closing line only for a failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "Observation.h"
#include "PlanObserverHost.h"
#include "vexbase/VxLog.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/Termination.h"

extern "C" const PlanObserverHostTable PlanObserverHost;

namespace {

struct EndRow {
  const char* name;
  bool follow;
  uint64_t plans;       // --plans N; 0 without
  uint64_t endsSeen;
  bool listened;
  int mainStatus;       // what the program made of main's result
  int status;           // what the run must exit with
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class RunEnd : public ::testing::TestWithParam<EndRow> {
 protected:
  void TearDown() override { observer::observation() = observer::Observation(); }
  // The last plan end of a --plans N run asks the run to end.
  vxtest::TerminationScope termination;
};

// The part of `text` after its last line but one: its last line, whole.
std::string lastLine(const std::string& text) {
  const std::size_t end = text.empty() ? std::string::npos : text.rfind('\n', text.size() - 2);
  return end == std::string::npos ? text : text.substr(end + 1);
}

TEST_P(RunEnd, GivesTheStatusOfWhatTheRunWantedAndSaw) {
  const EndRow& row = GetParam();
  ASSERT_EQ(VxLogLostLines(nullptr, 0), 0u) << "a line lost before the test would make every status 1";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "without --json");
    PlanObserverSettings settings{};
    settings.size = sizeof settings;
    settings.follow = row.follow;
    settings.json = json;
    settings.plans = row.plans;
    observer::observation() = observer::Observation();
    vxtest::CaptureFd out(1);
    PlanObserverHost.configure(&settings);
    // What the run saw, told as the centre and the handler tell it.
    observer::Observation& run = observer::observation();
    if (row.listened) run.sessionBusListening();
    for (uint64_t end = 0; end < row.endsSeen; ++end) run.planEnded(nullptr);
    char closingLine[512] = "not written";
    const int status = PlanObserverHost.finish(row.mainStatus, closingLine, sizeof closingLine);
    const std::string written = lastLine(out.finish());
    EXPECT_EQ(status, row.status);
    const bool failed = row.status != 0 && row.status != 3 && row.status != 4;
    if (failed) {
      EXPECT_NE(std::string(closingLine).find(": failed with exit code " + std::to_string(row.status) + ";"),
                std::string::npos)
          << closingLine;
    } else {
      EXPECT_STREQ(closingLine, "");
    }
    if (json) {
      // The last line, one object: the exit event with the status the run
      // exits with.
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
      const auto event = nlohmann::json::parse(written, nullptr, false);
      ASSERT_TRUE(event.is_object()) << written;
      EXPECT_EQ(event.value("event", ""), "exit");
      EXPECT_EQ(event.value("status", -1), row.status);
      EXPECT_EQ(event.value("plans", uint64_t{999}), row.endsSeen);
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunEnd,
    ::testing::Values(
        // Without options the idle rule ended the run: 0 when it listened,
        // 4 when it watched nothing.
        EndRow{"IdleAfterListening", false, 0, 0, true, 0, 0},
        EndRow{"IdleAfterListeningAndPlans", false, 0, 3, true, 0, 0},
        EndRow{"IdleWithoutEverListening", false, 0, 0, false, 0, 4},
        // --follow ended by a signal: 0, listened or not.
        EndRow{"FollowStoppedAfterListening", true, 0, 1, true, 0, 0},
        EndRow{"FollowStoppedWithoutEverListening", true, 0, 0, false, 0, 0},
        // --plans N: 0 once N came, else 3 having listened, 4 without.
        EndRow{"PlansAllCame", false, 2, 2, true, 0, 0},
        EndRow{"PlansTooFew", false, 2, 1, true, 0, 3},
        EndRow{"PlansNoneHavingListened", false, 2, 0, true, 0, 3},
        EndRow{"PlansWithoutEverListening", false, 2, 0, false, 0, 4},
        EndRow{"FollowPlansTooFew", true, 2, 1, true, 0, 3},
        EndRow{"FollowPlansWithoutEverListening", true, 2, 0, false, 0, 4},
        // A failure stays what it was, whatever the run saw, and has its
        // closing line.
        EndRow{"FailureWithoutEverListening", false, 0, 0, false, 255, 255},
        EndRow{"FailureWithTooFewPlans", false, 2, 1, true, 255, 255},
        EndRow{"ModuleStatusOne", false, 0, 0, true, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
