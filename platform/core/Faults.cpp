// The test fault switch: per point, how many passes are still to fail.
#include "core/Faults.h"

#if VX_TEST_SEAMS

#include "vexbase/Export.h"

// What makes a program linked with the test build of the library require
// that build (platform/CMakeLists.txt): defined there alone.
extern "C" VX_VISIBLE_TO_TESTS const char VexbaseTestBuild = 1;

namespace vx::faults {

namespace {

struct Switch {
  std::atomic<int> remaining{0};  // 0: unarmed, -1: every pass
  std::atomic<uint32_t> code{0};
  std::atomic<uint64_t> passes{0};
};

Switch switches[static_cast<size_t>(Point::Count)];

Switch* find(Point point) {
  auto index = static_cast<size_t>(point);
  return index < static_cast<size_t>(Point::Count) ? &switches[index] : nullptr;
}

}  // namespace

std::atomic<bool> inUse{false};

void arm(Point point, uint32_t code, int times) {
  inUse.store(true, std::memory_order_relaxed);
  Switch* s = find(point);
  if (s == nullptr) return;
  s->code.store(code, std::memory_order_relaxed);
  s->remaining.store(times < 0 ? -1 : times, std::memory_order_release);
}

void disarm(Point point) {
  Switch* s = find(point);
  if (s == nullptr) return;
  s->remaining.store(0, std::memory_order_release);
  s->code.store(0, std::memory_order_relaxed);
  s->passes.store(0, std::memory_order_relaxed);
}

void disarmAll() {
  inUse.store(true, std::memory_order_relaxed);
  for (size_t i = 0; i < static_cast<size_t>(Point::Count); ++i) disarm(static_cast<Point>(i));
}

bool shouldFailWhileInUse(Point point, uint32_t* code) {
  Switch* s = find(point);
  if (s == nullptr) return false;
  s->passes.fetch_add(1, std::memory_order_relaxed);
  int remaining = s->remaining.load(std::memory_order_relaxed);
  if (remaining == 0) return false;
  if (remaining > 0) {
    // Take one failure; another thread may take the last one first.
    do {
      if (s->remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_acq_rel)) break;
    } while (remaining > 0);
    if (remaining <= 0) return false;
  }
  if (code != nullptr) *code = s->code.load(std::memory_order_relaxed);
  return true;
}

uint64_t passes(Point point) {
  Switch* s = find(point);
  return s ? s->passes.load(std::memory_order_relaxed) : 0;
}

}  // namespace vx::faults

#endif  // VX_TEST_SEAMS
