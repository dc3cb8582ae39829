// Immutable arrays, ordered dictionaries with string keys, and numbers.
#include "vexbase/VxCollections.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/StringInternal.h"
#include "vexbase/VxException.h"

namespace {

void appendDescription(std::u16string& out, const VxObject* object) {
  if (object != nullptr) {
    object->appendDescription(out);
  } else {
    out.append(u"(null)");
  }
}

RefPtr<VxString> stringFromCharacters(const std::u16string& text) {
  return adopt(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
}

RefPtr<VxString> stringFromASCII(const char* text) { return adopt(VxString::alloc()->initWithUTF8String(text)); }

// SipHash-1-3 of the text's UTF-16 units under a key drawn once per process:
// a peer that chooses a dictionary's keys cannot know which of them share a
// slot, so it cannot make a lookup walk a long run of them.
struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

HashKey drawHashKey() {
  HashKey key{};
  if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
  // No entropy yet (early boot): the clock and this process's layout still
  // differ from run to run.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  key.k0 = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(getpid());
  key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ static_cast<uint64_t>(now.tv_sec) << 32;
  return key;
}

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::size_t keyHash(std::u16string_view text) {
  static const HashKey key = drawHashKey();
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
             key.k1 ^ 0x7465646279746573ull};
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s.absorb(static_cast<uint64_t>(text[i]) | static_cast<uint64_t>(text[i + 1]) << 16 |
             static_cast<uint64_t>(text[i + 2]) << 32 | static_cast<uint64_t>(text[i + 3]) << 48);
  }
  // The last 0 to 3 units, with the byte length in the top byte.
  uint64_t last = static_cast<uint64_t>(2 * n) << 56;
  for (int shift = 0; i < n; ++i, shift += 16) last |= static_cast<uint64_t>(text[i]) << shift;
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace

// MARK: VxArray

VX_DEFINE_CLASS(VxArray)

VxArray* VxArray::init() { return this; }

VxArray* VxArray::initWithObjects(VxObject* const* objects, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (objects == nullptr || objects[i] == nullptr) {
      release();
      VxException::raise(VxInvalidArgumentException(), VXSTR("array element %u is null"), i);
    }
  }
  objects_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) objects_.emplace_back(objects[i]);
  return this;
}

uint32_t VxArray::count() const { return static_cast<uint32_t>(objects_.size()); }

VxObject* VxArray::objectAtIndex(uint32_t index) const {
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

void VxArray::forEachElement(const std::function<void(VxObject*)>& visit) const {
  for (const RefPtr<VxObject>& object : objects_) visit(object.get());
}

RefPtr<VxString> VxArray::description() const {
  std::u16string text;
  appendDescription(text);
  return stringFromCharacters(text);
}

void VxArray::appendDescription(std::u16string& out) const {
  out.push_back(u'(');
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (i > 0) out.append(u", ");
    ::appendDescription(out, objects_[i].get());
  }
  out.push_back(u')');
}

// MARK: VxDictionary

VX_DEFINE_CLASS(VxDictionary)

VxDictionary* VxDictionary::init() { return this; }

VxDictionary* VxDictionary::initWithObjects(VxObject* const* objects, VxString* const* keys, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (objects == nullptr || keys == nullptr || objects[i] == nullptr || keys[i] == nullptr) {
      release();
      VxException::raise(VxInvalidArgumentException(), VXSTR("dictionary entry %u has a null key or value"), i);
    }
  }
  if (count == 0) return this;
  // At most half full even when no key repeats.
  std::size_t slots = 4;
  while (slots < 2 * static_cast<std::size_t>(count)) slots *= 2;
  index_.assign(slots, 0);
  keys_.reserve(count);
  objects_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t slot = slotOf(keys[i]->characters());
    if (index_[slot] != 0) {
      objects_[index_[slot] - 1] = objects[i];
      continue;
    }
    keys_.emplace_back(keys[i]);
    objects_.emplace_back(objects[i]);
    index_[slot] = static_cast<uint32_t>(keys_.size());
  }
  return this;
}

std::size_t VxDictionary::slotOf(std::u16string_view key) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = keyHash(key) & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = index_[slot];
    if (entry == 0 || keys_[entry - 1]->characters() == key) return slot;
  }
}

uint32_t VxDictionary::count() const { return static_cast<uint32_t>(keys_.size()); }

VxObject* VxDictionary::objectForKey(const VxObject* key) const {
  // isEqualToString's equality: only a string matches, by its text.
  if (key == nullptr || index_.empty() || !key->isKindOfClass(VxString::classObject())) return nullptr;
  const uint32_t entry = index_[slotOf(static_cast<const VxString*>(key)->characters())];
  return entry != 0 ? objects_[entry - 1].get() : nullptr;
}

VxString* VxDictionary::keyAtIndex(uint32_t index) const {
  return index < keys_.size() ? keys_[index].get() : nullptr;
}

VxObject* VxDictionary::objectAtIndex(uint32_t index) const {
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

void VxDictionary::forEachElement(const std::function<void(VxObject*)>& visit) const {
  for (const RefPtr<VxString>& key : keys_) visit(key.get());
}

RefPtr<VxString> VxDictionary::description() const {
  std::u16string text;
  appendDescription(text);
  return stringFromCharacters(text);
}

void VxDictionary::appendDescription(std::u16string& out) const {
  out.push_back(u'{');
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (k > 0) out.append(u"; ");
    ::appendDescription(out, keys_[k].get());
    out.append(u" = ");
    ::appendDescription(out, objects_[k].get());
  }
  out.push_back(u'}');
}

// MARK: VxNumber

VX_DEFINE_CLASS(VxNumber)

VxNumber* VxNumber::initWithBool(bool value) {
  kind_ = Kind::Boolean;
  value_.b = value;
  return this;
}

VxNumber* VxNumber::initWithInt64(int64_t value) {
  kind_ = Kind::Signed;
  value_.i = value;
  return this;
}

VxNumber* VxNumber::initWithUInt64(uint64_t value) {
  kind_ = Kind::Unsigned;
  value_.u = value;
  return this;
}

VxNumber* VxNumber::initWithDouble(double value) {
  kind_ = Kind::Real;
  value_.d = value;
  return this;
}

bool VxNumber::boolValue() const {
  switch (kind_) {
    case Kind::Boolean: return value_.b;
    case Kind::Signed: return value_.i != 0;
    case Kind::Unsigned: return value_.u != 0;
    case Kind::Real: return value_.d != 0;
  }
  return false;
}

// A double outside the target's range converts to the nearest end (NaN to 0)
// instead of the undefined behaviour of a plain cast.
template <typename Int>
static Int clampedFromDouble(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

int64_t VxNumber::int64Value() const {
  switch (kind_) {
    case Kind::Boolean: return value_.b ? 1 : 0;
    case Kind::Signed: return value_.i;
    case Kind::Unsigned: return static_cast<int64_t>(value_.u);
    case Kind::Real: return clampedFromDouble<int64_t>(value_.d);
  }
  return 0;
}

uint64_t VxNumber::uint64Value() const {
  switch (kind_) {
    case Kind::Boolean: return value_.b ? 1 : 0;
    case Kind::Signed: return static_cast<uint64_t>(value_.i);
    case Kind::Unsigned: return value_.u;
    case Kind::Real: return clampedFromDouble<uint64_t>(value_.d);
  }
  return 0;
}

double VxNumber::doubleValue() const {
  switch (kind_) {
    case Kind::Boolean: return value_.b ? 1 : 0;
    case Kind::Signed: return static_cast<double>(value_.i);
    case Kind::Unsigned: return static_cast<double>(value_.u);
    case Kind::Real: return value_.d;
  }
  return 0;
}

namespace vx {

// The shortest decimal text that reads back as `value`: std::to_chars with no
// format given (the fewest significant digits that round trip, then the
// shorter of the fixed and the scientific form, fixed on a tie); "inf",
// "-inf", "nan" as they are. Cut short to fit `size`, and always terminated.
void shortestDecimal(double value, char* out, std::size_t size) {
  if (size == 0) return;
  // The longest such text, "-2.2250738585072014e-308", has 24 characters.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  const std::size_t length = result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - text) : 0;
  const std::size_t kept = length < size ? length : size - 1;
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

}  // namespace vx

RefPtr<VxString> VxNumber::description() const {
  char text[64];
  describeInto(text, sizeof text);
  return stringFromASCII(text);
}

void VxNumber::appendDescription(std::u16string& out) const {
  char text[64];
  describeInto(text, sizeof text);
  // ASCII only: each byte is one UTF-16 unit.
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<char16_t>(*c));
}

void VxNumber::describeInto(char* text, std::size_t size) const {
  switch (kind_) {
    case Kind::Boolean: snprintf(text, size, "%s", value_.b ? "true" : "false"); break;
    case Kind::Signed: snprintf(text, size, "%" PRId64, value_.i); break;
    case Kind::Unsigned: snprintf(text, size, "%" PRIu64, value_.u); break;
    case Kind::Real: vx::shortestDecimal(value_.d, text, size); break;
  }
}

bool VxNumber::isEqual(const VxObject* other) const {
  if (other == this) return true;
  if (other == nullptr || !other->isKindOfClass(VxNumber::classObject())) return false;
  const auto* number = static_cast<const VxNumber*>(other);
  // A boolean equals only a boolean.
  if ((kind_ == Kind::Boolean) != (number->kind_ == Kind::Boolean)) return false;
  if (kind_ == Kind::Boolean) return value_.b == number->value_.b;
  if (kind_ == Kind::Real || number->kind_ == Kind::Real) return doubleValue() == number->doubleValue();
  // Both integers: equal when both are the same mathematical value.
  bool negative = kind_ == Kind::Signed && value_.i < 0;
  bool otherNegative = number->kind_ == Kind::Signed && number->value_.i < 0;
  if (negative != otherNegative) return false;
  return uint64Value() == number->uint64Value();
}
