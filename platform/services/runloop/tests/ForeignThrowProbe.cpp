// Regression probe: a native exception that an observer in another shared
// object throws, allocated from that object's emergency pool, reaches the
// caller of runUntilDate: and is freed by its own object. (Carried as an
// exception_ptr through the platform it was freed by the platform's runtime,
// which aborted with "free(): invalid pointer".) Prints "caught
// std::bad_alloc" and exits 0 when it holds.
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "vexbase/Vexbase.h"
#include "vxtest/Arrivals.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
std::atomic<bool> failNext{false};
void failNextMalloc() { failNext.store(true); }
}  // namespace

// The process's malloc: the next call after failNextMalloc() fails.
extern "C" void* malloc(std::size_t size) {
  if (failNext.exchange(false)) return nullptr;
  return __libc_malloc(size);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: foreign-throw-probe MODULE\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  reinterpret_cast<void (*)(void (*)())>(dlsym(module, "foreignSetFailNextMalloc"))(failNextMalloc);
  auto selector = reinterpret_cast<SEL (*)()>(dlsym(module, "foreignObserverSelector"))();
  vx::AutoreleasePoolScope pool;
  RefPtr<VxObject> observer = adopt(VxClass::named("ForeignObserver")->alloc()->init());
  VxDistributedNotificationCenter::defaultCenter()->addObserver(observer.get(), selector, VXSTR("Plan"), nullptr);
  vxtest::arriveFromBus(VxNotification::notificationWithName(VXSTR("Plan"), nullptr, nullptr));
  try {
    VxRunLoop::currentRunLoop()->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(0.1));
  } catch (const std::bad_alloc&) {
    std::puts("caught std::bad_alloc");
    VxDistributedNotificationCenter::defaultCenter()->removeObserver(observer.get(), nullptr, nullptr);
    return 0;
  }
  std::puts("nothing caught");
  return 1;
}
