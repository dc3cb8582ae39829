// Owning handles over the intrusive count. RefPtr<T> is nullable, Ref<T> never
// null. Construction from a raw pointer retains; adopt(p) takes over a
// reference that is already owned (from alloc + init, Create, Copy) without a
// second retain. Take a handle by value when the callee keeps the object and
// a plain pointer when it only uses it.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

class VxObject;

namespace vx {
struct RefTraits {
  static void retain(VxObject* object);
  static void release(VxObject* object);
};
}  // namespace vx

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* object) : ptr_(object) { if (ptr_) vx::RefTraits::retain(ptr_); }
  RefPtr(const RefPtr& other) : RefPtr(other.ptr_) {}
  RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  template <typename U>
  RefPtr(RefPtr<U>&& other) noexcept : ptr_(other.leakRef()) {}
  ~RefPtr() { if (ptr_) vx::RefTraits::release(ptr_); }

  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }

  // Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* leakRef() { return std::exchange(ptr_, nullptr); }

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
  Ref(T& object) : ptr_(&object) {}
  explicit Ref(RefPtr<T> ptr) : ptr_(std::move(ptr)) { assert(ptr_); }
  T* get() const { return ptr_.get(); }
  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  operator T*() const { return ptr_.get(); }
  operator RefPtr<T>() const { return ptr_; }

 private:
  RefPtr<T> ptr_;
};
