// Posts N plans in a row, each a start (clients A and B, entity X) and its
// end, through the platform's own centre as the engine does; a pool per
// thousand plans, so the poster's own memory stays flat too.
//
//   observer-soak-post N
#include <cstdio>
#include <cstdlib>

#include "bench/SmallPlan.h"
#include "vexbase/Vexbase.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLANS\n", argv[0]);
    return 2;
  }
  const long plans = std::strtol(argv[1], nullptr, 10);
  vx::AutoreleasePoolScope pool;
  RefPtr<VxDictionary> userInfo = bench::smallPlanUserInfo();
  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  VxString* name = VXSTR("CorvPlanChangedNotification");
  for (long i = 0; i < plans; i += 1000) {
    vx::AutoreleasePoolScope batch;
    for (long j = i; j < plans && j < i + 1000; ++j) {
      if (!centre->postNotificationName(name, VXSTR("CorvPlanPulling"), userInfo.get()) ||
          !centre->postNotificationName(name, VXSTR("CorvPlanEnded"), nullptr)) {
        return 1;
      }
    }
  }
  return 0;
}
