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

// In a process of its own beside each library folder: LoadLibraryA is a
// plain loader and knows nothing of what a library exports, so a library
// that lacks the engine's values loads as the engine does; FreeLibrary gives
// it up again. (Broken files and the engine's own check: the whole tool's
// table in observer/launcher/tests.)
TEST(LoadLibraryA, LoadsALibraryWhateverItExportsAndFreeLibraryUnloadsIt) {
  const char* const loadsAndGoes = "handle=1 error=0 loaded=1 mapped=1 freed=1 mapped=0\n";
  const EngineRow rows[] = {
      {"the engine stand-in", vxtest::libDir() + "/libCorvane.so", loadsAndGoes},
      {"no library", std::nullopt, "handle=0 error=126 loaded=0 mapped=0\n"},
      {"none of the values", "tests/engines/none/libCorvane.so", loadsAndGoes},
      {"a function for the plan end", "tests/engines/function-ended/libCorvane.so", loadsAndGoes},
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

// The calls the start-up chain binds the engine's values with.
TEST(LoadLibraryA, GivesItsPathAndTellsDataFromFunctions) {
  HMODULE corvane = LoadLibraryA("Corvane");
  ASSERT_NE(corvane, nullptr);
  // Beside the platform library that this process runs on.
  char platform[4096];
  ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("vexbase"), platform, sizeof platform), 0u);
  const std::string folder = std::string(platform).substr(0, std::string(platform).rfind('/') + 1);
  char path[4096];
  const DWORD length = GetModuleFileNameA(corvane, path, sizeof path);
  EXPECT_EQ(std::string(path, length), folder + "libCorvane.so");
  char small[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(corvane, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(path, sizeof small - 1));

  FARPROC value = GetProcAddress(corvane, "CorvPlanEndedObject");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(VxIsDataSymbol(corvane, value, sizeof(void*)));
  EXPECT_FALSE(VxIsDataSymbol(corvane, value, 2 * sizeof(void*))) << "larger than the variable";
  EXPECT_FALSE(VxIsDataSymbol(corvane, static_cast<const char*>(value) + 1, 1)) << "inside it";
  // A function of the platform: neither data nor the engine's.
  HMODULE vexbase = GetModuleHandleA("vexbase");
  FARPROC function = GetProcAddress(vexbase, "_Z12LoadLibraryAPKc");
  ASSERT_NE(function, nullptr);
  EXPECT_FALSE(VxIsDataSymbol(vexbase, function, 1));
  EXPECT_FALSE(VxIsDataSymbol(vexbase, value, 1)) << "another library's variable";

  // A symbol it lacks: the loader's words come with the code.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(corvane, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  char words[4096];
  ASSERT_GT(VxGetLastErrorDetail(words, sizeof words), 0u);
  EXPECT_EQ(std::string(words), std::string(path) + ": undefined symbol: NoSuchSymbolAnywhere");
  SetLastError(ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(VxGetLastErrorDetail(words, sizeof words), 0u) << "SetLastError clears the words";
  EXPECT_EQ(std::string(words), "");
  EXPECT_TRUE(FreeLibrary(corvane));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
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
