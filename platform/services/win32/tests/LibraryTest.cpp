// LoadLibraryA, GetModuleHandleA and GetProcAddress over real libraries.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vxtest/EngineTree.h"
#include "vxtest/Faults.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"
#include "win32/Windows.h"

namespace {

TEST(LoadLibraryA, LoadsCorvaneFromTheProjectLibraryFolder) {
  ASSERT_TRUE(vxtest::built(vxtest::libDir() + "/libCorvane.so"));
  SetLastError(0);
  HMODULE corvane = LoadLibraryA("Corvane");
  ASSERT_NE(corvane, nullptr);
  EXPECT_EQ(GetModuleHandleA("Corvane"), corvane);
  EXPECT_EQ(LoadLibraryA("Corvane.DLL"), corvane);
  EXPECT_NE(GetProcAddress(corvane, "CorvPlanChangedNotification"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(corvane, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(LoadLibraryA, FindsThePlatformFolderAndTheSystemSearchPath) {
  // libvexbase.so lies in the project folder; libsystemd.so (from the
  // development package the build needs) only on the system search path.
  HMODULE vexbase = LoadLibraryA("vexbase");
  ASSERT_NE(vexbase, nullptr);
  EXPECT_NE(GetProcAddress(vexbase, "_Z12LoadLibraryAPKc"), nullptr);
  struct stat info {};
  ASSERT_NE(stat((vxtest::buildDir() + "/" + vxtest::libDir() + "/libsystemd.so").c_str(), &info), 0);
  SetLastError(0);
  EXPECT_NE(LoadLibraryA("systemd"), nullptr) << GetLastError();
}

struct MissingRow {
  const char* name;
  DWORD code;
};

TEST(LoadLibraryA, FailsWithModNotFound) {
  const MissingRow rows[] = {
      {"NoSuchLibraryAnywhere", ERROR_MOD_NOT_FOUND},
      {"", ERROR_MOD_NOT_FOUND},
      {"../lib/Corvane", ERROR_MOD_NOT_FOUND},
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", ERROR_MOD_NOT_FOUND},
      {".hidden", ERROR_MOD_NOT_FOUND},
      {"Corvane\n", ERROR_MOD_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : rows) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(row.name), nullptr) << (row.name ? row.name : "(null)");
    EXPECT_EQ(GetLastError(), row.code) << (row.name ? row.name : "(null)");
  }
}

struct EngineRow {
  const char* what;
  std::optional<std::string> engine;  // what stands as the tree's libCorvane.so
  const char* printed;                // by the probe
};

// In a process of its own beside each library folder: the engine stand-in
// loads; a library that lacks a value or holds something else in it is
// refused with the code for a missing procedure and unloaded again.
TEST(LoadLibraryA, CorvaneLoadsOnlyWithEveryEngineValue) {
  const EngineRow rows[] = {
      {"the engine stand-in", vxtest::libDir() + "/libCorvane.so", "handle=1 error=0 loaded=1 mapped=1\n"},
      {"no library", std::nullopt, "handle=0 error=126 loaded=0 mapped=0\n"},
      {"none of the values", "tests/engines/none/libCorvane.so", "handle=0 error=127 loaded=0 mapped=0\n"},
      {"no plan end", "tests/engines/no-ended/libCorvane.so", "handle=0 error=127 loaded=0 mapped=0\n"},
      {"a null plan start", "tests/engines/null-pulling/libCorvane.so", "handle=0 error=127 loaded=0 mapped=0\n"},
      {"a name that is no string", "tests/engines/not-a-string/libCorvane.so",
       "handle=0 error=127 loaded=0 mapped=0\n"},
      {"a function for the plan end", "tests/engines/function-ended/libCorvane.so",
       "handle=0 error=127 loaded=0 mapped=0\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::EngineTree tree(row.engine, {"tests/win32_load_library_probe"});
    auto result = vxtest::runCaptured({tree.path("tests/win32_load_library_probe")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, row.printed);
    EXPECT_EQ(result.err, "");
  }
}

TEST(GetModuleHandleA, DoesNotLoad) {
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("NoSuchLibraryAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_NE(GetModuleHandleA("vexbase"), nullptr);
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

TEST(GetProcAddress, RefusesNullArguments) {
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(GetModuleHandleA(nullptr), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Faults, LoadLibraryAFailsWithTheArmedCode) {
  vx::faults::Scope scope;
  vx::faults::arm(vx::faults::Point::LoadLibraryA, 1114);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("vexbase"), nullptr);
  EXPECT_EQ(GetLastError(), 1114u);
  EXPECT_NE(LoadLibraryA("vexbase"), nullptr);
}

}  // namespace
