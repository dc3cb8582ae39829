// sd-bus's absolute monotonic microseconds to a deadline on the platform
// clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "services/runloop/BusTimeout.h"

namespace {

// Puts pairs of bus and monotonic times through vx::busTimeoutDeadline and compares the results
// with a table. The time left is rounded up to whole milliseconds and added to clockNow: 7'500'000
// less 5'000'000 is 2.5 s, which on 0.25 gives 2.75.
struct Row {
  const char* what;
  uint64_t busUsec;
  uint64_t monotonicUsec;
  double clockNow;
  double expected;
};

TEST(BusTimeoutTest, Conversion) {
  // The last row rounds up by dividing and adding one, since adding 999 to UINT64_MAX - 1 first
  // would wrap.
  const Row rows[] = {
      {"zero is due now", 0, 5'000'000, 100.0, 100.0},
      {"no timeout is infinite", UINT64_MAX, 5'000'000, 100.0, INFINITY},
      {"passed long ago is due now", 1'000'000, 5'000'000, 100.0, 100.0},
      {"exactly now is due now", 5'000'000, 5'000'000, 100.0, 100.0},
      {"one microsecond ahead rounds up to a millisecond", 5'000'001, 5'000'000, 100.0, 100.001},
      {"1.5 ms rounds up to 2 ms", 5'001'500, 5'000'000, 100.0, 100.002},
      {"whole milliseconds stay", 5'002'000, 5'000'000, 100.0, 100.002},
      {"seconds ahead", 7'500'000, 5'000'000, 0.25, 2.75},
      {"clocks of different origins", 10'000, 0, 1000.0, 1000.01},
      {"just below no timeout is far but finite", UINT64_MAX - 1, 0, 0.0, static_cast<double>((UINT64_MAX - 1) / 1000 + 1) / 1000.0},
  };
  for (const Row& row : rows) {
    const double got = vx::busTimeoutDeadline(row.busUsec, row.monotonicUsec, row.clockNow);
    if (std::isinf(row.expected)) {
      // std::isinf accepts negative infinity too, hence the sign test.
      EXPECT_TRUE(std::isinf(got) && got > 0) << row.what;
    } else {
      EXPECT_DOUBLE_EQ(got, row.expected) << row.what;
      // EXPECT_DOUBLE_EQ tolerates a few units in the last place; this rules out a deadline even
      // slightly before now.
      EXPECT_GE(got, row.clockNow) << row.what;
    }
  }
}

}  // namespace
