// A trivial observer on the platform's centre and run loop.
//
//   notifications-observer drain N     prints "ready", then "done T" (monotonic
//                                      seconds) once N notifications arrived
//   notifications-observer latency N   objects are send times (ns): prints the
//                                      median and p99 of arrival - send
//   notifications-observer idle S      one runUntilDate of S seconds with no
//                                      traffic: CPU seconds and wake-ups
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "vexbase/Vexbase.h"

namespace {

class Counter : public VxObject {
  VX_OBJECT(Counter, VxObject)

 public:
  long count = 0;
  long wanted = 0;
  double doneAt = 0;  // when the wanted-th arrived
  bool stamped = false;
  std::vector<double> latencies;

 protected:
  Counter() = default;
};
VX_DEFINE_CLASS(Counter)

SEL arrivedSelector() {
  static SEL const sel = [] {
    SEL s = vx::selector("arrived:");
    Counter::classObject()->addMethod(s, [](VxObject* self, VxObject* argument) {
      auto* counter = static_cast<Counter*>(self);
      if (++counter->count == counter->wanted) counter->doneAt = benchNow();
      if (counter->stamped) {
        const int64_t now = benchNowNs();
        const char* sent = vx::send(static_cast<VxNotification*>(argument)->object(), &VxString::UTF8String);
        if (sent) counter->latencies.push_back(static_cast<double>(now - std::atoll(sent)) / 1e6);
      }
    });
    return s;
  }();
  return sel;
}

// Voluntary context switches of this process so far: each is a sleep that
// ended, i.e. a wake-up.
long wakeUps() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notifications-observer drain|latency N | idle SECONDS\n");
    return 2;
  }
  const std::string mode = argv[1];
  vx::AutoreleasePoolScope pool;
  RefPtr<Counter> counter = adopt(static_cast<Counter*>(Counter::alloc()->init()));
  counter->stamped = mode == "latency";
  VxDistributedNotificationCenter::defaultCenter()->addObserver(counter.get(), arrivedSelector(),
                                                                VXSTR("CorvPlanChangedNotification"), nullptr);
  VxRunLoop* loop = VxRunLoop::currentRunLoop();

  if (mode == "idle") {
    const double seconds = std::atof(argv[2]);
    // One short slice first, so that connecting is not counted.
    loop->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(0.05));
    const long wakeBefore = wakeUps();
    const std::clock_t cpuBefore = std::clock();
    const double wallBefore = benchNow();
    loop->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(seconds));
    const double cpu = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    std::printf("idle %.3f s: cpu %.6f s, wake-ups %ld, returned after %.3f s\n", seconds, cpu, wakeUps() - wakeBefore,
                benchNow() - wallBefore);
    VxDistributedNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
    return 0;
  }

  const long wanted = std::atol(argv[2]);
  counter->wanted = wanted;
  std::printf("ready\n");
  std::fflush(stdout);
  while (counter->count < wanted) {
    vx::AutoreleasePoolScope slice;
    loop->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(1.0));
  }
  if (mode == "drain") {
    std::printf("done %.6f\n", counter->doneAt);
  } else {
    auto& l = counter->latencies;
    std::sort(l.begin(), l.end());
    if (!l.empty()) {
      std::printf("latency ms: median %.3f p99 %.3f max %.3f (%zu)\n", l[l.size() / 2], l[l.size() * 99 / 100],
                  l.back(), l.size());
    }
  }
  VxDistributedNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
  return 0;
}
