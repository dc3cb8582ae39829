// Classes by name, the class tree, selectors and performSelector.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/RetainLog.h"

namespace {

// Exercises finding classes by name, superclass queries, interned selectors, dispatch by selector,
// and messages sent to null. Two small classes serve as receivers: a static initializer adds
// methods to their class objects before any test body runs, and each method appends an entry to
// the receiver's log, from which the dispatch test reads which method was picked. Registrations
// last for the whole process, so a class made in one test, or by the module that is loaded later,
// stays visible to the tests that follow.
std::string text(VxString* string) { return string ? string->UTF8String() : "(null)"; }

}  // namespace

// Two test classes: a base with a method and a derived one that overrides
// one selector and inherits the other.
class RegistryBase : public VxObject {
  VX_OBJECT(RegistryBase, VxObject)

 public:
  // One entry per dispatched call, in call order, each ending in a space.
  std::string calls;

 protected:
  RegistryBase() = default;
};
VX_DEFINE_CLASS(RegistryBase)

class RegistryDerived : public RegistryBase {
  // Adds no members of its own; it differs from the base only in the methods registered on its
  // class object, where "first:" is absent and has to be found further up the chain.
  VX_OBJECT(RegistryDerived, RegistryBase)

 protected:
  RegistryDerived() = default;
};
VX_DEFINE_CLASS(RegistryDerived)

static void recordCall(std::string what, VxObject* self, VxObject* argument) {
  // Neither cast is checked: the receiver has to be a RegistryBase or derived from it, and the
  // argument a string or null. A null argument is logged as "(null)", so the entry reads
  // "base.second((null)) ".
  static_cast<RegistryBase*>(self)->calls += what + "(" + text(static_cast<VxString*>(argument)) + ") ";
}

namespace {
// The constant exists so that its initializer runs the registrations; nothing reads its value,
// hence maybe_unused.
[[maybe_unused]] const bool methodsAdded = [] {
  RegistryBase::classObject()->addMethod(vx::selector("first:"),
                                         [](VxObject* s, VxObject* a) { recordCall("base.first", s, a); });
  RegistryBase::classObject()->addMethod(vx::selector("second:"),
                                         [](VxObject* s, VxObject* a) { recordCall("base.second", s, a); });
  // Registered on the derived class object only: the base's own entry for this selector has to
  // stay as it was, which the dispatch test checks with a plain base object.
  RegistryDerived::classObject()->addMethod(vx::selector("second:"),
                                            [](VxObject* s, VxObject* a) { recordCall("derived.second", s, a); });
  return true;
}();
}  // namespace

TEST(ClassRegistry, ClassesAreFoundByTheNameTheyWereRegisteredUnder) {
  struct Row {
    const char* name;
    VxClass* expected;
  };
  const Row rows[] = {
      {"VxObject", VxObject::classObject()},         {"VxException", VxException::classObject()},
      {"VxArray", VxArray::classObject()},           {"VxAutoreleasePool", VxAutoreleasePool::classObject()},
      {"RegistryDerived", RegistryDerived::classObject()}, {"NoSuchClass", nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VxClass::named(row.name), row.expected) << row.name;
    // The row for an unknown name has no class to ask for its name.
    if (row.expected) {
      EXPECT_STREQ(row.expected->name(), row.name);
    }
  }
  EXPECT_EQ(VxClass::named(nullptr), nullptr);
}

TEST(ClassRegistry, RegisteringATakenNameGivesTheClassAlreadyThere) {
  // The superclass passed here differs from the registered one on purpose: the class found must
  // still have VxObject above it, so the arguments of a repeated registration change nothing.
  VxClass* again = VxClass::registerClass("RegistryBase", VxArray::classObject(), nullptr);
  EXPECT_EQ(again, RegistryBase::classObject());
  EXPECT_EQ(again->superclass(), VxObject::classObject());
}

TEST(ClassRegistry, ConcurrentRegistrationsOfOneNameAgreeOnOneClass) {
  constexpr int threads = 8;
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<VxClass*> seen(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    workers.emplace_back([&seen, i] {
      for (int round = 0; round < 200; ++round) {
        std::string name = "RaceClass" + std::to_string(round);
        VxClass* cls = VxClass::registerClass(name.c_str(), VxObject::classObject(), nullptr);
        // Only the last round's class is kept; all eight pointers are compared with the one found
        // by name afterwards.
        if (round == 199) seen[i] = cls;
        vx::selector(("race" + std::to_string(round) + ":").c_str());
      }
    });
  }
  // The joins make the threads' writes to `seen` visible before it is read.
  for (std::thread& worker : workers) worker.join();
  for (VxClass* cls : seen) EXPECT_EQ(cls, VxClass::named("RaceClass199"));
  EXPECT_EQ(vx::selector("race17:"), vx::selector("race17:"));
}

TEST(ClassRegistry, SubclassAndKindFollowTheSuperclassChain) {
  struct Row {
    VxClass* cls;
    VxClass* other;
    bool expected;
  };
  // A class counts as a subclass of itself, the relation does not hold downwards or between
  // siblings, and a null class gives false.
  const Row rows[] = {
      {RegistryDerived::classObject(), RegistryBase::classObject(), true},
      {RegistryDerived::classObject(), VxObject::classObject(), true},
      {RegistryDerived::classObject(), RegistryDerived::classObject(), true},
      {RegistryBase::classObject(), RegistryDerived::classObject(), false},
      {VxObject::classObject(), VxException::classObject(), false},
      {VxArray::classObject(), VxDictionary::classObject(), false},
      {VxArray::classObject(), nullptr, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.cls->isSubclassOfClass(row.other), row.expected)
        << row.cls->name() << " / " << (row.other ? row.other->name() : "null");
  }
  vxtest::LiveObjectCheck live;
  // Creates the object knowing only its class name. adopt takes over the reference that alloc
  // gave, which is why the retain count below is 1 and not 2.
  RefPtr<VxObject> derived = adopt(VxClass::named("RegistryDerived")->alloc()->init());
  EXPECT_EQ(derived->vxClass(), RegistryDerived::classObject());
  EXPECT_TRUE(derived->isKindOfClass(RegistryBase::classObject()));
  EXPECT_FALSE(derived->isKindOfClass(VxException::classObject()));
  EXPECT_EQ(derived->retainCount(), 1u);
}

TEST(ClassRegistry, SelectorsAreInternedByName) {
  // Put together at run time so that its characters lie at another address than the literal's:
  // equal selectors then prove a match by text.
  std::string built = std::string("corvPlan") + "ChangedNotification:";
  SEL sel = vx::selector("corvPlanChangedNotification:");
  EXPECT_EQ(vx::selector(built.c_str()), sel);
  // The trailing colon is part of the name, so leaving it out gives another selector.
  EXPECT_NE(vx::selector("corvPlanChangedNotification"), sel);
  EXPECT_STREQ(vx::selectorName(sel), "corvPlanChangedNotification:");
  EXPECT_EQ(vx::selector(nullptr), nullptr);
  EXPECT_EQ(vx::selectorName(nullptr), nullptr);
}

TEST(ClassRegistry, PerformSelectorFindsTheNearestMethodInTheChain) {
  vxtest::LiveObjectCheck live;
  RefPtr<RegistryDerived> derived = adopt(static_cast<RegistryDerived*>(RegistryDerived::alloc()->init()));
  RefPtr<RegistryBase> base = adopt(static_cast<RegistryBase*>(RegistryBase::alloc()->init()));
  // Both objects are called through base pointers, so the static type cannot decide the method.
  // For the derived object "second:" is found on its own class and "first:" one step up.
  for (RegistryBase* object : {static_cast<RegistryBase*>(derived.get()), base.get()}) {
    object->performSelector(vx::selector("first:"), VXSTR("x"));
    object->performSelector(vx::selector("second:"), nullptr);
  }
  EXPECT_EQ(derived->calls, "base.first(x) derived.second((null)) ");
  EXPECT_EQ(base->calls, "base.first(x) base.second((null)) ");
  EXPECT_TRUE(derived->respondsToSelector(vx::selector("first:")));
  EXPECT_FALSE(derived->respondsToSelector(vx::selector("third:")));
}

TEST(ClassRegistry, UnknownSelectorRaisesInvalidArgument) {
  vxtest::LiveObjectCheck live;
  // Declared after `live` and so destroyed before it: whatever was autoreleased on the way to the
  // exception is gone by the time the check ends.
  vx::AutoreleasePoolScope pool;
  RefPtr<RegistryBase> base = adopt(static_cast<RegistryBase*>(RegistryBase::alloc()->init()));
  try {
    base->performSelector(vx::selector("third:"), nullptr);
    FAIL() << "no exception";
  } catch (VxException* e) {
    EXPECT_TRUE(e->name()->isEqualToString(VxInvalidArgumentException()));
    EXPECT_EQ(text(e->reason()), "-[RegistryBase third:]: unrecognized selector");
  }
}

TEST(ClassRegistry, AModuleLoadedLaterRegistersItsClasses) {
  // Not there before the module loads (a repeated run has it loaded already).
  if (dlopen(RUNTIME_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD) == nullptr) {
    // RTLD_NOLOAD gives a handle only for a module already in the process, so the absence of the
    // class can be tested on a first run only.
    EXPECT_EQ(VxClass::named("RuntimeTestPluginThing"), nullptr);
  }
  // Never closed: classes are never unregistered.
  void* module = dlopen(RUNTIME_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // Nothing is called between loading and this lookup, so loading alone has to register the class.
  VxClass* cls = VxClass::named("RuntimeTestPluginThing");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->superclass(), VxObject::classObject());

  vxtest::LiveObjectCheck live;
  std::string log;
  RefPtr<RetainLogObject> argument = adopt(RetainLogObject::create(&log, "arg"));
  RefPtr<VxObject> thing = adopt(cls->alloc()->init());
  EXPECT_TRUE(thing->isKindOfClass(cls));
  thing->performSelector(vx::selector("keep:"), argument.get());
  EXPECT_EQ(log, "retain(arg) ");
  // The order matters for the log: the thing goes first and gives up the reference it took in
  // "keep:", then the test drops the last one, hence two releases before the dealloc.
  thing = nullptr;
  argument = nullptr;
  EXPECT_EQ(log, "retain(arg) release(arg) release(arg) dealloc(arg) ");
}

TEST(Messages, ToNullDoNothingAndYieldZeroValues) {
  vxtest::LiveObjectCheck live;
  VxArray* none = nullptr;
  // A null receiver yields the zero value of the method's return type: 0 for a count, null for a
  // pointer, false for a bool.
  EXPECT_EQ(vx::send(none, &VxArray::count), 0u);
  EXPECT_EQ(vx::send(none, &VxArray::objectAtIndex, 0u), nullptr);
  VxObject* nothing = nullptr;
  EXPECT_FALSE(vx::send(nothing, &VxObject::isEqual, nothing));
  vx::send(nothing, &VxObject::release);

  // The temporary vector lives until the end of this statement, long enough for the initializer to
  // read its data.
  RefPtr<VxArray> one = adopt(VxArray::alloc()->initWithObjects(std::vector<VxObject*>{VXSTR("a")}.data(), 1));
  EXPECT_EQ(vx::send(one.get(), &VxArray::count), 1u);
  // Compares pointers. Each VXSTR expansion has a static of its own, so this holds only if
  // makeConstant gives one object per text.
  EXPECT_EQ(vx::send(one.get(), &VxArray::objectAtIndex, 0u), VXSTR("a"));
}
