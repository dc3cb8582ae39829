// Posts N plan notifications through the platform's centre, one every
// INTERVAL microseconds, each with its send time (monotonic ns) as object.
//
//   notifications-stamped-post N INTERVAL_US
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BenchClock.h"
#include "vexbase/Vexbase.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notifications-stamped-post N INTERVAL_US\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const auto interval = std::chrono::microseconds(std::atol(argv[2]));
  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  for (long i = 0; i < count; ++i) {
    vx::AutoreleasePoolScope pool;
    VxString* stamp = VxString::stringWithUTF8String(std::to_string(benchNowNs()).c_str());
    if (!centre->postNotificationName(VXSTR("CorvPlanChangedNotification"), stamp, nullptr)) return 1;
    std::this_thread::sleep_for(interval);
  }
  return 0;
}
