// Test helper: prints what GetCommandLineW + CommandLineToArgvW give for its
// own process: the count, then one line per argument of hexadecimal UTF-16
// code units.
#include <cstdio>

#include "win32/Windows.h"

int main() {
  LPWSTR line = GetCommandLineW();
  if (line == nullptr) return 2;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(line, &count);
  if (arguments == nullptr) return 3;
  std::printf("%d\n", count);
  for (int i = 0; i < count; ++i) {
    for (LPWSTR c = arguments[i]; *c != 0; ++c) std::printf("%04x ", static_cast<unsigned>(*c));
    std::printf("\n");
  }
  LocalFree(arguments);
  return 0;
}
