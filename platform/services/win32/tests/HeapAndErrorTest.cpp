// GetProcessHeap, HeapSetInformation and the per-thread last error.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "vxtest/Faults.h"
#include "win32/Windows.h"

namespace {

// Checks the per-thread last error, the length count of wcslen16 and the argument rules of
// HeapSetInformation. The heap table clears the last error before each row, then compares both the
// result and the code left behind. The fault test arms the heap calls and checks that they recover
// once the armed failures are used up.
TEST(GetLastError, IsPerThread) {
  SetLastError(42);
  // Starts at 1, so the 0 expected below must have come from the new thread.
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(7);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

TEST(wcslen16, CountsCodeUnits) {
  EXPECT_EQ(wcslen16(u""), 0u);
  EXPECT_EQ(wcslen16(u"abc"), 3u);
  // A surrogate pair is one character but two code units.
  EXPECT_EQ(wcslen16(u"\xd83d\xde00"), 2u);
}

struct HeapRow {
  const char* what;
  HANDLE heap;
  // A plain int, so that rows can also carry values outside the enumeration, such as 3 and -1.
  int informationClass;
  PVOID information;
  SIZE_T length;
  DWORD error;  // 0: succeeds
};

TEST(HeapSetInformation, ChecksItsArgumentsAsDocumented) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);
  uint32_t lowFragmentation = 2;
  uint32_t other = 1;
  const HeapRow rows[] = {
      {"termination", heap, HeapEnableTerminationOnCorruption, nullptr, 0, 0},
      {"termination ignores the heap", nullptr, HeapEnableTerminationOnCorruption, nullptr, 0, 0},
      {"termination with a buffer", heap, HeapEnableTerminationOnCorruption, &other, sizeof other,
       ERROR_INVALID_PARAMETER},
      {"termination with a length", heap, HeapEnableTerminationOnCorruption, nullptr, 4, ERROR_INVALID_PARAMETER},
      {"compatibility LFH", heap, HeapCompatibilityInformation, &lowFragmentation, sizeof lowFragmentation, 0},
      {"compatibility other value", heap, HeapCompatibilityInformation, &other, sizeof other,
       ERROR_INVALID_PARAMETER},
      {"compatibility no heap", nullptr, HeapCompatibilityInformation, &lowFragmentation, 4,
       ERROR_INVALID_PARAMETER},
      {"compatibility wrong length", heap, HeapCompatibilityInformation, &lowFragmentation, 8,
       ERROR_INVALID_PARAMETER},
      {"compatibility no buffer", heap, HeapCompatibilityInformation, nullptr, 4, ERROR_INVALID_PARAMETER},
      {"unknown class", heap, 3, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"negative class", heap, -1, nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : rows) {
    SetLastError(0);
    BOOL ok = HeapSetInformation(row.heap, static_cast<HEAP_INFORMATION_CLASS>(row.informationClass),
                                 row.information, row.length);
    EXPECT_EQ(ok != 0, row.error == 0) << row.what;
    // On success the expected code is 0, so this also checks that a successful call leaves the
    // last error alone.
    EXPECT_EQ(GetLastError(), row.error) << row.what;
  }
}

TEST(Win32Faults, HeapCallsFailWithTheArmedCode) {
  vx::faults::Scope scope;
  vx::faults::arm(vx::faults::Point::GetProcessHeap, 14);
  SetLastError(0);
  EXPECT_EQ(GetProcessHeap(), nullptr);
  EXPECT_EQ(GetLastError(), 14u);
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);

  // The last argument is the number of calls to fail: two fail with code 5 and the third succeeds.
  // All three count as passes.
  vx::faults::arm(vx::faults::Point::HeapSetInformation, 5, 2);
  for (int i = 0; i < 2; ++i) {
    SetLastError(0);
    EXPECT_EQ(HeapSetInformation(heap, HeapEnableTerminationOnCorruption, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), 5u);
  }
  EXPECT_NE(HeapSetInformation(heap, HeapEnableTerminationOnCorruption, nullptr, 0), 0);
  EXPECT_EQ(vx::faults::passes(vx::faults::Point::HeapSetInformation), 3u);
}

}  // namespace
