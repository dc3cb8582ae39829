// Immutable arrays, ordered dictionaries with string keys, and numbers.
#include "vexbase/VxCollections.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/StringInternal.h"
#include "vexbase/VxException.h"

namespace {

void appendDescription(std::u16string& out, const VxObject* object) {
  RefPtr<VxString> text = object ? object->description() : nullptr;
  if (text) {
    out.append(text->characters());
  } else {
    out.append(u"(null)");
  }
}

RefPtr<VxString> stringFromCharacters(const std::u16string& text) {
  return adopt(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
}

RefPtr<VxString> stringFromASCII(const char* text) { return adopt(VxString::alloc()->initWithUTF8String(text)); }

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
  std::u16string text = u"(";
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (i > 0) text.append(u", ");
    appendDescription(text, objects_[i].get());
  }
  text.push_back(u')');
  return stringFromCharacters(text);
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
  for (uint32_t i = 0; i < count; ++i) {
    bool replaced = false;
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k]->isEqualToString(keys[i])) {
        objects_[k] = objects[i];
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      keys_.emplace_back(keys[i]);
      objects_.emplace_back(objects[i]);
    }
  }
  return this;
}

uint32_t VxDictionary::count() const { return static_cast<uint32_t>(keys_.size()); }

VxObject* VxDictionary::objectForKey(const VxObject* key) const {
  if (key == nullptr) return nullptr;
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (keys_[k]->isEqualToString(key)) return objects_[k].get();
  }
  return nullptr;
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
  std::u16string text = u"{";
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (k > 0) text.append(u"; ");
    appendDescription(text, keys_[k].get());
    text.append(u" = ");
    appendDescription(text, objects_[k].get());
  }
  text.push_back(u'}');
  return stringFromCharacters(text);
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

namespace {

// Raises the last digit of the mantissa of "[-]d.ddde±x" by one, carrying
// ("9.99e+01" becomes "1.00e+02"); false when the text has no such form.
bool nextDigitsUp(char* scientific) {
  char* e = std::strchr(scientific, 'e');
  if (e == nullptr) return false;
  char* first = scientific + (scientific[0] == '-' ? 1 : 0);
  char* p = e - 1;
  for (;; --p) {
    if (*p == '.') continue;
    if (*p != '9') {
      ++*p;
      return true;
    }
    *p = '0';
    if (p == first) break;
  }
  // Every digit carried: 10.00... is 1.000... with the exponent one higher.
  *first = '1';
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "%+03d", std::atoi(e + 1) + 1);
  std::strcpy(e + 1, exponent);
  return true;
}

}  // namespace

namespace vx {

// The shortest decimal text that reads back as `value`, as std::to_chars
// writes it with no format given: the fewest significant digits that round
// trip, then the shorter of the fixed and the scientific form (fixed on a
// tie), and of texts of one length the closest to the value; "inf", "-inf",
// "nan" as they are. Written here rather than through
// std::to_chars, whose floating-point code needs libm at every start for two
// rounding-mode calls.
void shortestDecimal(double value, char* out, std::size_t size) {
  if (!std::isfinite(value)) {
    std::snprintf(out, size, "%s%s", std::signbit(value) ? "-" : "", std::isnan(value) ? "nan" : "inf");
    return;
  }
  // The significant digits and the decimal exponent of the shortest form
  // that round-trips: "d.ddde±x" from %.*e with the fewest digits.
  char scientific[40];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(scientific, sizeof scientific, "%.*e", precision, value);
    if (std::strtod(scientific, nullptr) == value) break;
    // At a power of two the gap below is half the gap above: the nearest text
    // of this length may fall below and miss while the next one up reads
    // back.
    if (nextDigitsUp(scientific) && std::strtod(scientific, nullptr) == value) break;
  }
  const bool negative = scientific[0] == '-';
  const char* mantissa = scientific + (negative ? 1 : 0);
  const char* e = std::strchr(mantissa, 'e');
  std::string digits;
  for (const char* p = mantissa; p < e; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(e + 1);
  const int count = static_cast<int>(digits.size());

  std::string sci = negative ? "-" : "";
  sci += digits[0];
  if (count > 1) sci += "." + digits.substr(1);
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  sci += exponentText;

  std::string fixed = negative ? "-" : "";
  if (exponent < 0) {
    fixed += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (exponent + 1 >= count) {
    // An integer: of the texts of that length, the one closest to the value
    // is its exact digits.
    char integer[400];
    std::snprintf(integer, sizeof integer, "%.0f", value);
    fixed = integer;
  } else {
    fixed += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<std::size_t>(exponent + 1));
  }
  const std::string& chosen = sci.size() < fixed.size() ? sci : fixed;
  std::snprintf(out, size, "%s", chosen.c_str());
}

}  // namespace vx

RefPtr<VxString> VxNumber::description() const {
  char text[64];
  switch (kind_) {
    case Kind::Boolean: return stringFromASCII(value_.b ? "true" : "false");
    case Kind::Signed: snprintf(text, sizeof text, "%" PRId64, value_.i); break;
    case Kind::Unsigned: snprintf(text, sizeof text, "%" PRIu64, value_.u); break;
    case Kind::Real: vx::shortestDecimal(value_.d, text, sizeof text); break;
  }
  return stringFromASCII(text);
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
