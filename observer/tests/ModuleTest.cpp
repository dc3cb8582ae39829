// The module as the launcher sees it: loaded with dlopen into a process that
// holds none of its code, exporting `main`, the listener class and the
// table of its program's calls and nothing else, and not pulling the
// engine's library in by itself.
#include <dlfcn.h>

#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <string>

#include "vexbase/Vexbase.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"
#include "win32/Windows.h"

namespace {

std::string modulePath() { return vxtest::buildDir() + "/" + vxtest::libDir() + "/libPlanObserver.so"; }

// Failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value, so callers must check for null themselves. The handle is never closed: the module stays
// loaded for later tests in the same process, and opening it again gives the same handle.
void* openModule() {
  void* module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module;
}

TEST(ObserverModule, ExportsMainAndTheListenerClassUnderItsName) {
  void* module = openModule();
  ASSERT_NE(module, nullptr);
  EXPECT_NE(dlsym(module, "main"), nullptr);
  // dlsym gives the address of the exported pointer variable, not the class itself, hence the
  // extra level of indirection and the dereference in the comparison below.
  auto* exported = static_cast<VxClass* const*>(dlsym(module, "TQNoteListener"));
  ASSERT_NE(exported, nullptr);
  VxClass* cls = VxClass::named("TQNoteListener");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(*exported, cls);
  EXPECT_STREQ(cls->name(), "TQNoteListener");
  EXPECT_EQ(cls->superclass(), VxObject::classObject());
  EXPECT_NE(cls->methodForSelector(vx::selector("corvPlanChangedNotification:")), nullptr);
}

TEST(ObserverModule, ExportsNothingElse) {
  auto listing = vxtest::runCaptured({"nm", "-D", "--defined-only", modulePath()});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  std::set<std::string> names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::string address, type, name;
    // A line such as "0000000000001139 T main" yields "main"; one with fewer than three fields
    // leaves the name empty and is skipped.
    std::istringstream(line) >> address >> type >> name;
    if (!name.empty()) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"PlanObserverHost", "TQNoteListener", "main"}));
}

TEST(ObserverModule, LoadingItDoesNotLoadTheEngine) {
  ASSERT_NE(openModule(), nullptr);
  // Looks the library up without loading it; the answer covers the whole process, so a load by an
  // earlier test would fail this too.
  EXPECT_EQ(GetModuleHandleA("Corvane"), nullptr);
}

TEST(ObserverModule, ItsListenerComesAndGoesThroughTheRuntime) {
  vxtest::PrivateBus bus;
  ASSERT_NE(openModule(), nullptr);
  vx::AutoreleasePoolScope pool;
  // Counted after the module is loaded, so objects created by loading stay out of the difference.
  // The pool outlives the final comparison, so an object still waiting in it would show up as
  // live.
  int64_t before = vx::liveObjectCount();
  VxClass* cls = VxClass::named("TQNoteListener");
  ASSERT_NE(cls, nullptr);
  VxObject* listener = cls->alloc()->init();
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(listener->isKindOfClass(cls));
  EXPECT_TRUE(listener->respondsToSelector(vx::selector("corvPlanChangedNotification:")));
  listener->release();
  EXPECT_EQ(vx::liveObjectCount(), before);
}

}  // namespace
