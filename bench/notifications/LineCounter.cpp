// Counts dbus-monitor's notification lines on standard input; prints "done T"
// (monotonic seconds) at the Nth. "notifications-line-counter now" prints
// the time alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchClock.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "now") {
    std::printf("%.6f\n", benchNow());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: notifications-line-counter N | now\n");
    return 2;
  }
  const long wanted = std::atol(argv[1]);
  long seen = 0;
  char line[4096];
  while (seen < wanted && std::fgets(line, sizeof line, stdin)) {
    if (std::strstr(line, "member=Notification") != nullptr) ++seen;
  }
  if (seen < wanted) return 1;
  std::printf("done %.6f\n", benchNow());
  return 0;
}
