// Immutable values that notifications' user info is made of: ordered
// collections, dictionaries with string keys, numbers and booleans.
// Immutable, so no change during a walk can happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexbase/Export.h"
#include "vexbase/VxString.h"

class VX_EXPORT VxArray : public VxObject {
  VX_OBJECT(VxArray, VxObject)

 public:
  VxArray* init() override;
  // Retains each object; null entries are not allowed (VxNull stands for
  // nothing).
  VxArray* initWithObjects(VxObject* const* objects, uint32_t count);
  uint32_t count() const;
  VxObject* objectAtIndex(uint32_t index) const;  // null past the end
  void forEachElement(const std::function<void(VxObject*)>& visit) const override;
  RefPtr<VxString> description() const override;  // "(A, B)"
  void appendDescription(std::u16string& out) const override;

 protected:
  VxArray() = default;
  friend class VxObject;

 private:
  std::vector<RefPtr<VxObject>> objects_;
};

class VX_EXPORT VxDictionary : public VxObject {
  VX_OBJECT(VxDictionary, VxObject)

 public:
  VxDictionary* init() override;
  // Retains keys and objects; keeps the given order; a later duplicate key
  // replaces the earlier value in the first one's place. Linear in the count
  // and the keys' text, whatever the keys (a peer chooses them).
  VxDictionary* initWithObjects(VxObject* const* objects, VxString* const* keys, uint32_t count);
  uint32_t count() const;
  // Keys compare by text; null for a missing key or a null key. Constant
  // time in the count.
  VxObject* objectForKey(const VxObject* key) const;
  VxString* keyAtIndex(uint32_t index) const;
  VxObject* objectAtIndex(uint32_t index) const;
  // Walks the keys, in order.
  void forEachElement(const std::function<void(VxObject*)>& visit) const override;
  RefPtr<VxString> description() const override;  // "{key = value; key2 = value2}"
  void appendDescription(std::u16string& out) const override;

 protected:
  VxDictionary() = default;
  friend class VxObject;

 private:
  // The slot of `key` in index_: the one that holds it, or the empty one
  // where it would go.
  std::size_t slotOf(std::u16string_view key) const;

  // Entries in the given order; index_ finds them by the keys' text.
  std::vector<RefPtr<VxString>> keys_;
  std::vector<RefPtr<VxObject>> objects_;
  // Open addressing with linear probing over a keyed hash of the text:
  // 1 + the entry's position, 0 for an empty slot; a power of two in size,
  // at most half full. Empty for an empty dictionary.
  std::vector<uint32_t> index_;
};

class VX_EXPORT VxNumber : public VxObject {
  VX_OBJECT(VxNumber, VxObject)

 public:
  enum class Kind : uint8_t { Boolean, Signed, Unsigned, Real };
  VxNumber* initWithBool(bool value);
  VxNumber* initWithInt64(int64_t value);
  VxNumber* initWithUInt64(uint64_t value);
  VxNumber* initWithDouble(double value);
  Kind kind() const { return kind_; }
  bool boolValue() const;
  int64_t int64Value() const;
  uint64_t uint64Value() const;
  double doubleValue() const;
  RefPtr<VxString> description() const override;  // "true", "-3", "2.5"
  void appendDescription(std::u16string& out) const override;
  bool isEqual(const VxObject* other) const override;

 protected:
  VxNumber() = default;
  friend class VxObject;

 private:
  // The description's ASCII text, NUL-terminated, into text[size].
  void describeInto(char* text, std::size_t size) const;

  Kind kind_ = Kind::Signed;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
  } value_{};
};
