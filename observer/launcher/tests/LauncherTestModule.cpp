// A stand-in for the tool's module: its main prints one line (so a test sees
// how often and on which thread it ran) and returns the value of
// LAUNCHER_TEST_EXIT.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int main() {
  std::printf("main called on %s thread\n", syscall(SYS_gettid) == getpid() ? "the first" : "another");
  const char* value = std::getenv("LAUNCHER_TEST_EXIT");
  return value ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
}
