// The services' part of the thread's record: per thread, and after the
// thread's teardown the run loop and the centre are refused loudly while the
// last error still works.
#include <gtest/gtest.h>

#include <thread>

#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxRunLoop.h"
#include "win32/Windows.h"

namespace {

TEST(ThreadServices, EachThreadHasItsOwnRunLoopAndLastError) {
  SetLastError(11);
  VxRunLoop* here = VxRunLoop::currentRunLoop();
  EXPECT_EQ(VxRunLoop::currentRunLoop(), here);
  VxRunLoop* there = nullptr;
  DWORD thereError = 1;
  std::thread([&] {
    thereError = GetLastError();
    SetLastError(22);
    there = VxRunLoop::currentRunLoop();
  }).join();
  EXPECT_NE(there, nullptr);
  EXPECT_NE(there, here);
  EXPECT_EQ(thereError, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), 11u);
}

// Made before the thread's record, so destroyed after it.
struct LateLastError {
  DWORD* seen;
  ~LateLastError() {
    SetLastError(33);
    *seen = GetLastError();
  }
};

TEST(ThreadServices, TheLastErrorStillWorksAfterTheTeardown) {
  DWORD seen = 0;
  std::thread([&] {
    thread_local LateLastError late{&seen};
    static_cast<void>(&late);
    SetLastError(5);
  }).join();
  EXPECT_EQ(seen, 33u);
}

struct LateRunLoop {
  ~LateRunLoop() { VxRunLoop::currentRunLoop(); }
};

TEST(ThreadServicesDeathTest, TheRunLoopAfterTheTeardownEndsTheProcessWithAReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] {
                 thread_local LateRunLoop late;
                 static_cast<void>(&late);
                 SetLastError(0);
               }).join(),
               "the run loop used after its thread's state was torn down");
}

}  // namespace
