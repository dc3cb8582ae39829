// Test helper: LoadLibraryA("Corvane") in a process of its own, beside a
// library folder that the test lays out. Prints one line: whether a handle
// came back, the last error, whether the loader still knows the library
// (GetModuleHandleA) and whether any of it is still mapped; for a library
// that loaded, then whether FreeLibrary gave it up and whether it is still
// mapped after that.
#include <cstdio>
#include <cstring>

#include "win32/Windows.h"

namespace {

bool corvaneMapped() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return true;  // unknown reads as the worse answer
  char line[4096];
  bool found = false;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "/libCorvane.so") != nullptr) found = true;
  }
  std::fclose(maps);
  return found;
}

}  // namespace

int main() {
  SetLastError(0);
  HMODULE handle = LoadLibraryA("Corvane");
  DWORD error = GetLastError();
  bool known = GetModuleHandleA("Corvane") != nullptr;
  std::printf("handle=%d error=%u loaded=%d mapped=%d", handle != nullptr, static_cast<unsigned>(error), known,
              corvaneMapped());
  if (handle != nullptr) {
    const bool freed = FreeLibrary(handle) != 0;
    std::printf(" freed=%d mapped=%d", freed, corvaneMapped());
  }
  std::printf("\n");
  return 0;
}
