// Exceptions between the objects of one process, which share one C++
// runtime: a native exception (std::bad_alloc from the emergency pool) and a
// platform exception thrown by an observer in a module reach the caller of
// runUntilDate: through the platform, and once caught no object counts them
// in flight; throw; in the module rethrows what this program caught,
// std::uncaught_exceptions() in the module counts this program's exception in
// flight, and an exception_ptr made in the module is rethrown and freed here. Prints one line per check ("ok: ..." or
// "FAILED: ...") and exits 0 when all hold.
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "vexbase/Vexbase.h"
#include "vxtest/Arrivals.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::atomic<bool> failNext{false};
void failNextMalloc() { failNext.store(true); }

struct Module {
  void (*setFailNextMalloc)(void (*)());
  void (*selectors)(SEL*, SEL*);
  void (*rethrow)();
  int (*uncaughtExceptions)();
  void (*capture)(std::exception_ptr*);
};

int failures = 0;

void check(bool held, const char* what, const std::string& detail = {}) {
  if (held) {
    std::printf("ok: %s\n", what);
  } else {
    ++failures;
    std::printf("FAILED: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  }
}

// Delivers one notification named `name` to `observer`'s `selector` and
// gives what runUntilDate: let out, as a text.
std::string deliverAndCatch(VxObject* observer, SEL selector, VxString* name) {
  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  centre->addObserver(observer, selector, name, nullptr);
  vxtest::arriveFromBus(VxNotification::notificationWithName(name, nullptr, nullptr));
  std::string caught = "nothing";
  try {
    VxRunLoop::currentRunLoop()->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(0.1));
  } catch (const std::bad_alloc&) {
    caught = "std::bad_alloc";
  } catch (VxException* exception) {
    const char* reason = vx::send(exception->reason(), &VxString::UTF8String);
    caught = std::string("VxException: ") + (reason ? reason : "(null)");
  } catch (...) {
    caught = "something else";
  }
  centre->removeObserver(observer, nullptr, nullptr);
  return caught;
}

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
  void* handle = dlopen(argv[1], RTLD_NOW);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  Module module{
      reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "foreignSetFailNextMalloc")),
      reinterpret_cast<void (*)(SEL*, SEL*)>(dlsym(handle, "foreignSelectors")),
      reinterpret_cast<void (*)()>(dlsym(handle, "foreignRethrow")),
      reinterpret_cast<int (*)()>(dlsym(handle, "foreignUncaughtExceptions")),
      reinterpret_cast<void (*)(std::exception_ptr*)>(dlsym(handle, "foreignCapture")),
  };
  if (!module.setFailNextMalloc || !module.selectors || !module.rethrow || !module.uncaughtExceptions ||
      !module.capture) {
    std::fprintf(stderr, "the module lacks a probe function\n");
    return 2;
  }
  module.setFailNextMalloc(failNextMalloc);
  SEL badAlloc = nullptr;
  SEL raise = nullptr;
  module.selectors(&badAlloc, &raise);

  vx::AutoreleasePoolScope pool;
  RefPtr<VxObject> observer = adopt(VxClass::named("ForeignObserver")->alloc()->init());

  std::string caught = deliverAndCatch(observer.get(), badAlloc, VXSTR("PlanBadAlloc"));
  check(caught == "std::bad_alloc", "std::bad_alloc from the module's observer reaches the caller", caught);

  caught = deliverAndCatch(observer.get(), raise, VXSTR("PlanRaise"));
  check(caught == "VxException: raised in the module",
        "a platform exception from the module's observer reaches the caller", caught);

  // Both were caught here and are done with: no object counts one in flight.
  const int here = std::uncaught_exceptions();
  const int there = module.uncaughtExceptions();
  check(here == 0 && there == 0, "after catching the module's exceptions no object counts one in flight",
        "here " + std::to_string(here) + ", in the module " + std::to_string(there));

  caught = "nothing";
  try {
    try {
      throw std::runtime_error("thrown here");
    } catch (...) {
      module.rethrow();
    }
  } catch (const std::runtime_error& error) {
    caught = error.what();
  } catch (...) {
    caught = "something else";
  }
  check(caught == "thrown here", "throw; in the module rethrows a native exception caught here", caught);

  caught = "nothing";
  try {
    try {
      VxException::raise(VxInternalInconsistencyException(), VXSTR("raised here"));
    } catch (VxException*) {
      module.rethrow();
    }
  } catch (VxException* exception) {
    const char* reason = vx::send(exception->reason(), &VxString::UTF8String);
    caught = reason ? reason : "(null)";
  } catch (...) {
    caught = "something else";
  }
  check(caught == "raised here", "throw; in the module rethrows a platform exception caught here", caught);

  int seen = -100;
  try {
    struct Unwinding {
      const Module& module;
      int& seen;
      ~Unwinding() { seen = module.uncaughtExceptions(); }
    } unwinding{module, seen};
    throw 1;
  } catch (int) {
  }
  check(seen == 1, "std::uncaught_exceptions() in the module counts this program's exception",
        "it said " + std::to_string(seen));

  caught = "nothing";
  {
    std::exception_ptr captured;
    module.capture(&captured);
    try {
      std::rethrow_exception(captured);
    } catch (const std::bad_alloc&) {
      caught = "std::bad_alloc";
    } catch (...) {
      caught = "something else";
    }
  }  // its last reference goes here
  check(caught == "std::bad_alloc", "an exception_ptr made in the module is rethrown and freed here", caught);

  return failures == 0 ? 0 : 1;
}
