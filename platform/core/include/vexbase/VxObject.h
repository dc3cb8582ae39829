// The object runtime: reference-counted objects, classes known by name,
// selectors, and the null-safe message form.
//
// Ownership: alloc + an initialiser, or a function with Create/Copy in its
// name, gives an owned reference that is released exactly once. retain makes a
// borrowed reference owned; autorelease hands an owned reference to the
// calling thread's innermost VxAutoreleasePool. Everything else is borrowed.
//
// Messages to null: C++ has no such rule, so the one form used everywhere a
// caller may hold null is vx::send(object, &Class::method, args...), which
// does nothing and yields a value-initialised result (null, 0, false) for a
// null receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "vexbase/Export.h"

class VxObject;
class VxString;
class VxClass;
template <typename T> class RefPtr;

struct VxSelectorInfo;
// A method name, interned: the same name always gives the same SEL.
using SEL = const VxSelectorInfo*;

// A range of UTF-16 code units: location, then length.
struct VxRange {
  uint32_t location;
  uint32_t length;
};

namespace vx {
VX_EXPORT SEL selector(const char* name);
VX_EXPORT const char* selectorName(SEL selector);

// Objects alive right now that were made by alloc (constants excluded).
// Tests take it before and after to prove everything was released once.
VX_EXPORT int64_t liveObjectCount();

template <typename T, typename R, typename C, typename... P, typename... A>
R send(T* receiver, R (C::*method)(P...), A&&... args) {
  if (receiver == nullptr) return R();
  return (receiver->*method)(std::forward<A>(args)...);
}
template <typename T, typename R, typename C, typename... P, typename... A>
R send(const T* receiver, R (C::*method)(P...) const, A&&... args) {
  if (receiver == nullptr) return R();
  return (receiver->*method)(std::forward<A>(args)...);
}
}  // namespace vx

// A class known to the runtime by name. Classes are registered once (usually
// by VX_DEFINE_CLASS when their library or module loads) and never go away.
class VX_EXPORT VxClass {
 public:
  using Allocator = VxObject* (*)();
  // The implementation of a one-argument method, reached by selector.
  using Method = void (*)(VxObject* self, VxObject* argument);

  // Registers `name`, or gives the class already registered under it.
  static VxClass* registerClass(const char* name, VxClass* superclass, Allocator allocator);
  // The class registered under `name`, or null.
  static VxClass* named(const char* name);

  const char* name() const;
  VxClass* superclass() const;
  // A new instance with a count of 1, not yet initialised.
  VxObject* alloc() const;
  // True for this class itself and for every class derived from it.
  bool isSubclassOfClass(const VxClass* other) const;

  void addMethod(SEL selector, Method method);
  // Walks the superclasses; null when no class in the chain has the method.
  Method methodForSelector(SEL selector) const;

 private:
  VxClass(const char* name, VxClass* superclass, Allocator allocator);
  struct Methods;
  const char* name_;
  VxClass* superclass_;
  Allocator allocator_;
  Methods* methods_;
};

// Declares the runtime side of a class; the first line of every class body.
#define VX_OBJECT(Name, Super)                                            \
 public:                                                                  \
  using super = Super;                                                    \
  static VxClass* classObject();                                          \
  VxClass* vxClass() const override { return Name::classObject(); }       \
  [[noreturn]] void vxThrowSelf() override { throw this; }                \
  static Name* alloc() { return static_cast<Name*>(classObject()->alloc()); } \
                                                                          \
 private:

// Defines and registers a class declared with VX_OBJECT; registration runs when
// the library or module holding it is loaded.
#define VX_DEFINE_CLASS(Name)                                                     \
  VxClass* Name::classObject() {                                                  \
    static VxClass* const cls = VxClass::registerClass(                           \
        #Name, Name::super::classObject(), []() -> VxObject* { return new Name(); }); \
    return cls;                                                                   \
  }                                                                               \
  [[maybe_unused]] static VxClass* const vxRegistered##Name = Name::classObject();

class VX_EXPORT VxObject {
 public:
  static VxClass* classObject();
  static VxObject* alloc() { return classObject()->alloc(); }
  virtual VxClass* vxClass() const;
  // Throws this object as its most derived class, so that a handler for a
  // base class pointer (VxException*, VxObject*) takes it.
  [[noreturn]] virtual void vxThrowSelf();

  // Gives the object, or null; an initialiser that fails releases the object.
  virtual VxObject* init();
  VxObject* retain();
  // The last release runs dealloc.
  void release();
  VxObject* autorelease();
  uint32_t retainCount() const;
  // Runs when the last reference goes; overrides finish with super::dealloc().
  virtual void dealloc();

  // The text that %@ writes for this object.
  virtual RefPtr<VxString> description() const;
  // Appends the description's text to `out`. Collections write their
  // elements' texts straight into it, so a nested value is described in one
  // pass over it rather than once per level; other objects append
  // description(). A subclass that changes the description of a string, a
  // collection, a number or the null object overrides both.
  virtual void appendDescription(std::u16string& out) const;
  virtual bool isEqual(const VxObject* other) const;
  bool isKindOfClass(const VxClass* cls) const;
  bool respondsToSelector(SEL selector) const;
  // Sends a one-argument selector; raises VxInvalidArgumentException when the
  // class has no such method.
  void performSelector(SEL selector, VxObject* argument);

  // Walks a collection's elements first to last (a dictionary's keys); any
  // other object is walked as an empty collection. Collections are immutable,
  // so nothing can change during a walk.
  virtual void forEachElement(const std::function<void(VxObject*)>& visit) const;

  VxObject(const VxObject&) = delete;
  VxObject& operator=(const VxObject&) = delete;

 protected:
  VxObject();
  virtual ~VxObject();
  // Constants live for the whole run: retain and release do nothing.
  void makeImmortal();

 private:
  std::atomic<uint32_t> count_{1};
  bool immortal_ = false;
};

#include "vexbase/Ref.h"
