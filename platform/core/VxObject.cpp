// Objects, classes, selectors and the live-object count.
#include "vexbase/VxObject.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/RetainTrace.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"

// Runs the root of the object system: reference-counted objects, classes registered by name,
// interned selectors and a method table per class. A selector sent to an object goes to its class,
// whose table is searched first and then those of its superclasses, until a function is found and
// called. Registration, interning and method tables are guarded by separate locks, and the
// reference and live counts are atomic. An object counts as live from construction until it is
// destroyed or made immortal; after that, retain and release no longer touch its count.
struct VxSelectorInfo {
  std::string name;
};

namespace {

std::atomic<int64_t> liveObjects{0};

// Classes and selectors are made once and never freed: they are reachable
// from these tables for the whole process.
struct ClassTable {
  std::mutex lock;
  std::unordered_map<std::string, VxClass*> byName;
};

ClassTable& classTable() {
  static ClassTable* const table = new ClassTable();
  return *table;
}

struct SelectorTable {
  std::shared_mutex lock;
  // Each key is a view into the name held by its own entry, so an entry must never be freed or
  // renamed.
  std::unordered_map<std::string_view, const VxSelectorInfo*> byName;
};

SelectorTable& selectorTable() {
  static SelectorTable* const table = new SelectorTable();
  return *table;
}

}  // namespace

struct VxClass::Methods {
  mutable std::shared_mutex lock;
  std::unordered_map<SEL, Method> table;
};

namespace vx {

#if VX_TEST_SEAMS
namespace trace {
std::atomic<Hook> installedHook{nullptr};
}  // namespace trace
#endif

// Equal names give the same pointer, which lets method tables key on the address alone. Known
// names need only the shared lock.
SEL selector(const char* name) {
  if (name == nullptr) return nullptr;
  SelectorTable& selectors = selectorTable();
  {
    std::shared_lock reading(selectors.lock);
    auto found = selectors.byName.find(name);
    if (found != selectors.byName.end()) return found->second;
  }
  std::unique_lock writing(selectors.lock);
  // Another thread may have added the name between the two locks. Without this second look, one
  // name could yield two different selectors.
  auto found = selectors.byName.find(name);
  if (found != selectors.byName.end()) return found->second;
  auto* info = new VxSelectorInfo{name};
  // Keyed by the entry's copy, not the caller's text, which may not outlive the call.
  selectors.byName.emplace(info->name, info);
  return info;
}

const char* selectorName(SEL selector) { return selector ? selector->name.c_str() : nullptr; }

int64_t liveObjectCount() { return liveObjects.load(std::memory_order_relaxed); }

void RefTraits::retain(VxObject* object) { object->retain(); }
void RefTraits::release(VxObject* object) { object->release(); }
void autoreleaseObject(VxObject* object) { object->autorelease(); }

}  // namespace vx

// MARK: VxClass

VxClass::VxClass(const char* name, VxClass* superclass, Allocator allocator)
    : name_(strdup(name)), superclass_(superclass), allocator_(allocator), methods_(new Methods()) {}

// The first registration of a name wins: a later one gets the existing class back, and its
// superclass and allocator are ignored.
VxClass* VxClass::registerClass(const char* name, VxClass* superclass, Allocator allocator) {
  if (name == nullptr) return nullptr;
  ClassTable& classes = classTable();
  std::lock_guard guard(classes.lock);
  auto found = classes.byName.find(name);
  if (found != classes.byName.end()) return found->second;
  auto* cls = new VxClass(name, superclass, allocator);
  classes.byName.emplace(name, cls);
  return cls;
}

VxClass* VxClass::named(const char* name) {
  if (name == nullptr) return nullptr;
  ClassTable& classes = classTable();
  std::lock_guard guard(classes.lock);
  auto found = classes.byName.find(name);
  return found == classes.byName.end() ? nullptr : found->second;
}

const char* VxClass::name() const { return name_; }
VxClass* VxClass::superclass() const { return superclass_; }
VxObject* VxClass::alloc() const { return allocator_ ? allocator_() : nullptr; }

// A class counts as a subclass of itself, since the walk starts at this class.
bool VxClass::isSubclassOfClass(const VxClass* other) const {
  if (other == nullptr) return false;
  for (const VxClass* cls = this; cls != nullptr; cls = cls->superclass_) {
    if (cls == other) return true;
  }
  return false;
}

// Adding a selector again replaces its method. A null method makes lookup carry on to the
// superclass.
void VxClass::addMethod(SEL selector, Method method) {
  if (selector == nullptr) return;
  std::unique_lock writing(methods_->lock);
  methods_->table[selector] = method;
}

// The nearest class wins, so a subclass overrides its ancestors. Only one class's lock is held at
// a time, and none by the time the method runs.
VxClass::Method VxClass::methodForSelector(SEL selector) const {
  if (selector == nullptr) return nullptr;
  for (const VxClass* cls = this; cls != nullptr; cls = cls->superclass_) {
    std::shared_lock reading(cls->methods_->lock);
    auto found = cls->methods_->table.find(selector);
    if (found != cls->methods_->table.end() && found->second != nullptr) return found->second;
  }
  return nullptr;
}

// MARK: VxObject

VxClass* VxObject::classObject() {
  static VxClass* const cls =
      VxClass::registerClass("VxObject", nullptr, []() -> VxObject* { return new VxObject(); });
  return cls;
}
// Registers the class during static initialization, so it can be found by name without a prior
// call to classObject().
[[maybe_unused]] static VxClass* const vxRegisteredVxObject = VxObject::classObject();

VxObject::VxObject() { liveObjects.fetch_add(1, std::memory_order_relaxed); }

VxObject::~VxObject() {
  // An immortal object already left the count in makeImmortal(); subtracting here too would count
  // it twice.
  if (!immortal_) liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

VxClass* VxObject::vxClass() const { return VxObject::classObject(); }

// The thrown pointer has this class's static type, so a handler for a derived pointer type does
// not match it.
void VxObject::vxThrowSelf() { throw this; }

VxObject* VxObject::init() { return this; }

VxObject* VxObject::retain() {
  if (immortal_) return this;
  vx::trace::note(this, vx::trace::Event::Retain);
  count_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

// The count while dealloc runs: far from zero, so that a dealloc that
// retains and releases its own object (through a handle, say) cannot run
// dealloc a second time.
constexpr uint32_t deallocatingCount = 1u << 30;

void VxObject::release() {
  if (immortal_) return;
  vx::trace::note(this, vx::trace::Event::Release);
  // fetch_sub returns the old count: when two owners release at a count of 2, one sees 2 and the
  // other sees 1, and only the latter deallocates. The acquire-release order makes the other
  // owners' earlier writes visible to dealloc.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    count_.store(deallocatingCount, std::memory_order_relaxed);
    dealloc();
  }
}

VxObject* VxObject::autorelease() {
  // A constant needs no pool, and reporting one as pool-less would be noise.
  if (!immortal_) VxAutoreleasePool::addObject(this);
  return this;
}

uint32_t VxObject::retainCount() const {
  return immortal_ ? UINT32_MAX : count_.load(std::memory_order_relaxed);
}

// Overrides free what they own first and call this last, because the object is gone when it
// returns.
void VxObject::dealloc() { delete this; }

RefPtr<VxString> VxObject::description() const {
  char text[256];
  snprintf(text, sizeof text, "<%s: %p>", vxClass()->name(), static_cast<const void*>(this));
  return adopt(VxString::alloc()->initWithUTF8String(text));
}

void VxObject::appendDescription(std::u16string& out) const {
  RefPtr<VxString> text = description();
  out.append(text ? text->characters() : std::u16string_view(u"(null)"));
}

bool VxObject::isEqual(const VxObject* other) const { return other == this; }

bool VxObject::isKindOfClass(const VxClass* cls) const { return vxClass()->isSubclassOfClass(cls); }

bool VxObject::respondsToSelector(SEL selector) const { return vxClass()->methodForSelector(selector) != nullptr; }

// A null selector finds no method either, and is reported as "(null)". The raise throws, so the
// call below never sees a null method.
void VxObject::performSelector(SEL selector, VxObject* argument) {
  VxClass::Method method = vxClass()->methodForSelector(selector);
  if (method == nullptr) {
    const char* name = vx::selectorName(selector);
    VxException::raise(VxInvalidArgumentException(), VXSTR("-[%s %s]: unrecognized selector"), vxClass()->name(),
                       name ? name : "(null)");
  }
  method(this, argument);
}

void VxObject::forEachElement(const std::function<void(VxObject*)>&) const {}

void VxObject::makeImmortal() {
  // A repeated call must not lower the live count again.
  if (immortal_) return;
  immortal_ = true;
  liveObjects.fetch_sub(1, std::memory_order_relaxed);
}
