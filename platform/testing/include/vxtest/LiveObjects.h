// Proves that a test released everything it made: the live-object count at
// the end of the scope must equal the count at its start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "vexbase/VxObject.h"

namespace vxtest {

class LiveObjectCheck {
 public:
  LiveObjectCheck() : before_(vx::liveObjectCount()) {}
  ~LiveObjectCheck() { EXPECT_EQ(vx::liveObjectCount(), before_) << "objects left alive or released too often"; }
  LiveObjectCheck(const LiveObjectCheck&) = delete;
  LiveObjectCheck& operator=(const LiveObjectCheck&) = delete;

 private:
  int64_t before_;
};

}  // namespace vxtest
