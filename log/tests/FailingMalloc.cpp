#include "FailingMalloc.h"

#include <atomic>
#include <cstddef>

#include "vexbase/Export.h"

extern "C" void* __real_malloc(std::size_t size);

namespace {
std::atomic<int> toRefuse{0};
std::atomic<int> refusedSoFar{0};
}  // namespace

// Visible: under the sanitizers their runtime's references to malloc are
// wrapped too, and bind to this.
extern "C" VX_EXPORT void* __wrap_malloc(std::size_t size) {
  int left = toRefuse.load(std::memory_order_relaxed);
  while (left > 0) {
    if (toRefuse.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      refusedSoFar.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  return __real_malloc(size);
}

namespace ystest {

FailNextMalloc::FailNextMalloc(int count) {
  refusedSoFar.store(0, std::memory_order_relaxed);
  toRefuse.store(count, std::memory_order_relaxed);
}

FailNextMalloc::~FailNextMalloc() { toRefuse.store(0, std::memory_order_relaxed); }

int FailNextMalloc::refused() const { return refusedSoFar.load(std::memory_order_relaxed); }

}  // namespace ystest
