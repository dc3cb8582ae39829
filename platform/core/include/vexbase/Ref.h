// How the platform's objects are owned, in one idiom:
//
// - Members and locals that own an object hold a handle: RefPtr<T> (nullable)
//   or Ref<T> (never null). A handle made from a raw pointer retains it;
//   adopt(p) takes over a reference that is already owned (from alloc + an
//   initialiser, or a Create or Copy function) without a second retain. A
//   handle never turns into a T* by itself: write get().
// - A result that hands over ownership is a RefPtr (description()) or, where
//   the platform's calls are spelled that way, an owned raw pointer from
//   alloc + init. Everything else returns a borrowed T*.
// - vx::retained(p) and vx::autoreleased(p) retain or autorelease and give p
//   back as its own type, instead of a cast of VxObject's results.
// - Explicit retain, release and autorelease remain where the code's steps
//   spell them out (the pools, the logging module's core strings). Such an owned raw pointer is kept safe from
//   exceptions and module unloading by vx::ReleaseOnExit, the one release
//   guard.
//
// - A release that may raise while an exception travels (an object whose
//   release is the end of a run) goes through vx::releaseAfter, not a
//   handle's destructor.
//
// Take a handle by value when the callee keeps the object and a plain
// pointer when it only uses it.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "vexbase/Export.h"

class VxObject;

namespace vx {
struct VX_EXPORT RefTraits {
  static void retain(VxObject* object);
  static void release(VxObject* object);
};
}  // namespace vx

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* object) : ptr_(object) {
    if (ptr_) vx::RefTraits::retain(ptr_);
  }
  RefPtr(const RefPtr& other) : RefPtr(other.ptr_) {}
  RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  template <typename U>
  RefPtr(RefPtr<U>&& other) noexcept : ptr_(other.leakRef()) {}
  ~RefPtr() {
    if (ptr_) vx::RefTraits::release(ptr_);
  }

  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const RefPtr& other) const { return ptr_ == other.ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

  // Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* leakRef() { return std::exchange(ptr_, nullptr); }

  // Releases the reference now and leaves the handle empty. Unlike the
  // destructor, it lets what a release raises leave; the handle is empty
  // before the release, so a release that raises instead of releasing
  // leaves the object alive and the handle never releases it twice.
  void clear() {
    if (T* object = std::exchange(ptr_, nullptr)) vx::RefTraits::release(object);
  }

  template <typename U>
  friend RefPtr<U> adopt(U* object);

 private:
  struct AdoptTag {};
  RefPtr(T* object, AdoptTag) : ptr_(object) {}
  T* ptr_ = nullptr;
};

template <typename T>
RefPtr<T> adopt(T* object) {
  return RefPtr<T>(object, typename RefPtr<T>::AdoptTag{});
}

// A handle that is never null.
template <typename T>
class Ref {
 public:
  explicit Ref(T& object) : ptr_(&object) {}
  explicit Ref(RefPtr<T> ptr) : ptr_(std::move(ptr)) { assert(ptr_); }
  T* get() const { return ptr_.get(); }
  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  operator RefPtr<T>() const { return ptr_; }

 private:
  RefPtr<T> ptr_;
};

namespace vx {

// `object` (may be null) retained, as its own type.
template <typename T>
T* retained(T* object) {
  if (object != nullptr) RefTraits::retain(object);
  return object;
}

// `object` (may be null) handed to the innermost pool, as its own type.
VX_EXPORT void autoreleaseObject(VxObject* object);
template <typename T>
T* autoreleased(T* object) {
  if (object != nullptr) autoreleaseObject(object);
  return object;
}

// Runs `body`, then releases what `handle` holds (clear()), whether `body`
// returned or raised. The release is a step of its own, not a destructor's:
// one that raises after `body` returned leaves from here, and one that
// raises while body's exception travels takes that exception's place, where
// a destructor that raised during unwinding would end the process through
// std::terminate.
template <typename T, typename Body>
void releaseAfter(RefPtr<T>& handle, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    handle.clear();
    throw;
  }
  handle.clear();
}

// Releases, when it goes (at the end of a scope, or for a module-level slot
// when the module unloads), the owned reference that `slot` holds then, and
// clears the slot. The code's own steps release the object on the normal
// path and clear the slot; the guard covers exceptions and unloading.
template <typename T>
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(T*& slot) : slot_(slot) {}
  ~ReleaseOnExit() {
    if (T* object = std::exchange(slot_, nullptr)) RefTraits::release(object);
  }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  T*& slot_;
};

}  // namespace vx
