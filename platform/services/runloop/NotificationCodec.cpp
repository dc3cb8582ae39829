// A notification's D-Bus body, "sasa{sv}": name, no object or one, user info
// whose values are variants. Every value a peer can put into the user info
// gets a platform form: strings, object paths and signatures a string;
// numbers and booleans a VxNumber; arrays and structs a VxArray; dictionaries,
// keyed by any basic type, a VxDictionary whose keys are the keys' text. A
// value the platform cannot hold (a descriptor, a dictionary keyed by
// descriptors, a container past kMaxDepth) is skipped and VxNull stands in
// its place, so the rest of the notification stands. Only a body that is not
// this shape, or has more than one object, is refused.
#include "services/runloop/NotificationCodec.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "core/StringInternal.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxNull.h"

namespace vx::notify {

// MARK: Decoding

namespace {

bool isStringType(char type) {
  return type == SD_BUS_TYPE_STRING || type == SD_BUS_TYPE_OBJECT_PATH || type == SD_BUS_TYPE_SIGNATURE;
}

bool isNumberType(char type) {
  switch (type) {
    case SD_BUS_TYPE_BYTE:
    case SD_BUS_TYPE_BOOLEAN:
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16:
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32:
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64:
    case SD_BUS_TYPE_DOUBLE:
      return true;
    default:
      return false;
  }
}

// A number or boolean as read from the message.
union Basic {
  uint8_t y;
  int b;
  int16_t n;
  uint16_t q;
  int32_t i;
  uint32_t u;
  int64_t x;
  uint64_t t;
  double d;
};

VxObject* numberFrom(char type, const Basic& v) {
  VxNumber* made;
  switch (type) {
    case SD_BUS_TYPE_BYTE: made = VxNumber::alloc()->initWithUInt64(v.y); break;
    case SD_BUS_TYPE_BOOLEAN: made = VxNumber::alloc()->initWithBool(v.b != 0); break;
    case SD_BUS_TYPE_INT16: made = VxNumber::alloc()->initWithInt64(v.n); break;
    case SD_BUS_TYPE_UINT16: made = VxNumber::alloc()->initWithUInt64(v.q); break;
    case SD_BUS_TYPE_INT32: made = VxNumber::alloc()->initWithInt64(v.i); break;
    case SD_BUS_TYPE_UINT32: made = VxNumber::alloc()->initWithUInt64(v.u); break;
    case SD_BUS_TYPE_INT64: made = VxNumber::alloc()->initWithInt64(v.x); break;
    case SD_BUS_TYPE_UINT64: made = VxNumber::alloc()->initWithUInt64(v.t); break;
    default: made = VxNumber::alloc()->initWithDouble(v.d); break;
  }
  return made;
}

// The text of a number or boolean used as a dictionary key: the same text as
// the description of the VxNumber it would be as a value.
void numberText(char type, const Basic& v, char* out, std::size_t size) {
  switch (type) {
    case SD_BUS_TYPE_BYTE: std::snprintf(out, size, "%u", static_cast<unsigned>(v.y)); break;
    case SD_BUS_TYPE_BOOLEAN: std::snprintf(out, size, "%s", v.b != 0 ? "true" : "false"); break;
    case SD_BUS_TYPE_INT16: std::snprintf(out, size, "%d", static_cast<int>(v.n)); break;
    case SD_BUS_TYPE_UINT16: std::snprintf(out, size, "%u", static_cast<unsigned>(v.q)); break;
    case SD_BUS_TYPE_INT32: std::snprintf(out, size, "%" PRId32, v.i); break;
    case SD_BUS_TYPE_UINT32: std::snprintf(out, size, "%" PRIu32, v.u); break;
    case SD_BUS_TYPE_INT64: std::snprintf(out, size, "%" PRId64, v.x); break;
    case SD_BUS_TYPE_UINT64: std::snprintf(out, size, "%" PRIu64, v.t); break;
    default: vx::shortestDecimal(v.d, out, size); break;
  }
}

// The stand-in for a value without a platform form. Immortal, so the
// reference is owned as every decoded value's is, and releasing it is free.
VxObject* nullObject() { return VxNull::null(); }

}  // namespace

DecodeCache::~DecodeCache() { clear(); }

void DecodeCache::clear() {
  for (Slot& slot : slots_) slot.string = nullptr;
  for (RefPtr<VxArray>& array : arrays_) array = nullptr;
  for (RefPtr<VxDictionary>& dictionary : dictionaries_) dictionary = nullptr;
  for (VxObject* object : values_) object->release();
  values_.clear();
  keys_.clear();
}

VxString* DecodeCache::string(const char* text) {
  const std::size_t size = std::strlen(text);
  if (size > kMaxCachedBytes) return vx::createStringFromUTF8(text, size);
  const std::string_view bytes(text, size);
  Slot& slot = slots_[std::hash<std::string_view>{}(bytes) % kSlots];
  if (slot.string && slot.bytes == bytes) return vx::retained(slot.string.get());
  VxString* made = vx::createStringFromUTF8(text, size);
  if (made == nullptr) return nullptr;
  slot.bytes.assign(bytes);
  slot.string = made;
  return made;
}

namespace {
std::size_t mix(std::size_t hash, const void* pointer) {
  return (hash ^ reinterpret_cast<std::uintptr_t>(pointer)) * 0x100000001b3ull;
}
}  // namespace

VxObject* DecodeCache::array(VxObject* const* items, std::size_t count) {
  std::size_t hash = count;
  for (std::size_t i = 0; i < count; ++i) hash = mix(hash, items[i]);
  RefPtr<VxArray>& slot = arrays_[(hash >> 7) % kSlots];
  if (slot && slot->count() == count) {
    bool same = true;
    for (std::size_t i = 0; i < count && same; ++i) same = slot->objectAtIndex(static_cast<uint32_t>(i)) == items[i];
    if (same) return vx::retained(slot.get());
  }
  VxArray* made = VxArray::alloc()->initWithObjects(items, static_cast<uint32_t>(count));
  if (made == nullptr) return nullptr;
  slot = made;
  return made;
}

VxObject* DecodeCache::dictionary(VxObject* const* values, VxString* const* keys, std::size_t count) {
  std::size_t hash = count;
  for (std::size_t i = 0; i < count; ++i) hash = mix(mix(hash, keys[i]), values[i]);
  RefPtr<VxDictionary>& slot = dictionaries_[(hash >> 7) % kSlots];
  if (slot && slot->count() == count) {
    bool same = true;
    for (std::size_t i = 0; i < count && same; ++i) {
      same = slot->keyAtIndex(static_cast<uint32_t>(i)) == keys[i] &&
             slot->objectAtIndex(static_cast<uint32_t>(i)) == values[i];
    }
    if (same) return vx::retained(slot.get());
  }
  VxDictionary* made = VxDictionary::alloc()->initWithObjects(values, keys, static_cast<uint32_t>(count));
  if (made == nullptr) return nullptr;
  slot = made;
  return made;
}

// One signal's body, read in order. Values and keys of the containers being
// read wait on the cache's two stacks (each container's own run on top), so
// that reading allocates nothing but the objects it makes.
//
// Levels count containers as D-Bus does: every array, struct, dict entry and
// variant, from the body down; the user info's array is at level 1, its
// entries at 2, a user-info value's variant at 3. `depth` is the number of
// containers around a value. Each reader gives an owned object; VxNull for a
// value that was skipped because it has no platform form; null only when the
// body cannot be read (then the whole signal is dropped).
class Decoder {
 public:
  Decoder(sd_bus_message* m, DecodeCache& cache) : m_(m), cache_(cache) {}

  // The name or the object: null when it cannot be read or has no form.
  VxString* readText(char type) {
    const char* text = nullptr;
    if (sd_bus_message_read_basic(m_, type, &text) <= 0 || text == nullptr) return nullptr;
    return cache_.string(text);
  }

  // The entries of a dictionary ("{KV}" in `contents`) whose array, at
  // `level`, is entered.
  VxObject* readDictionary(const char* contents, int level) {
    char entry[256];
    const std::size_t length = std::strlen(contents);
    if (length < 4 || length - 2 >= sizeof entry) return nullptr;
    std::memcpy(entry, contents + 1, length - 2);
    entry[length - 2] = '\0';
    const char keyType = contents[1];
    const std::size_t base = cache_.values_.size();
    const std::size_t keyBase = cache_.keys_.size();
    bool ok = true;
    for (;;) {
      int r = sd_bus_message_enter_container(m_, SD_BUS_TYPE_DICT_ENTRY, entry);
      if (r <= 0) {
        ok = r == 0;
        break;
      }
      VxString* key = nullptr;
      if (!readKey(keyType, &key)) {
        ok = false;
        break;
      }
      if (key == nullptr) {
        // A key whose text cannot be held: the entry goes, the rest stays.
        if (sd_bus_message_skip(m_, nullptr) < 0 || sd_bus_message_exit_container(m_) < 0) {
          ok = false;
          break;
        }
        continue;
      }
      // Owned through the values stack until the dictionary is made.
      cache_.values_.push_back(key);
      cache_.keys_.push_back(key);
      VxObject* value = readValue(level + 1);
      if (value == nullptr) {
        ok = false;
        break;
      }
      cache_.values_.push_back(value);
      if (sd_bus_message_exit_container(m_) < 0) {
        ok = false;
        break;
      }
    }
    VxObject* result = nullptr;
    if (ok) {
      // The values stack holds key, value, key, value...; the keys stack
      // the keys alone.
      const std::size_t count = cache_.keys_.size() - keyBase;
      VxObject** pairs = cache_.values_.data() + base;
      VxObject* stackValues[32];
      std::vector<VxObject*> heapValues;
      VxObject** values = stackValues;
      if (count > 32) {
        heapValues.resize(count);
        values = heapValues.data();
      }
      for (std::size_t i = 0; i < count; ++i) values[i] = pairs[2 * i + 1];
      result = cache_.dictionary(values, cache_.keys_.data() + keyBase, count);
    }
    cache_.keys_.resize(keyBase);
    unwind(base);
    return result;
  }

  // One complete value with `depth` containers around it.
  VxObject* readValue(int depth) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m_, &type, &contents) <= 0) return nullptr;
    if (type == SD_BUS_TYPE_VARIANT || type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT) {
      return readContainer(type, contents, depth);
    }
    return readBasic(type);
  }

  // A value whose complete type `signature` is known (a variant's contents,
  // an array's elements): no need to peek.
  VxObject* readTyped(const char* signature, int depth) {
    const char type = signature[0];
    if (type == SD_BUS_TYPE_ARRAY) return readContainer(type, signature + 1, depth);
    if (type == SD_BUS_TYPE_VARIANT || type == SD_BUS_TYPE_STRUCT_BEGIN) return readValue(depth);
    return readBasic(type);
  }

 private:
  // Skips the value at the read position: VxNull in its place.
  VxObject* skipped() { return sd_bus_message_skip(m_, nullptr) < 0 ? nullptr : nullObject(); }

  VxObject* readBasic(char type) {
    if (isStringType(type)) {
      const char* text = nullptr;
      if (sd_bus_message_read_basic(m_, type, &text) <= 0 || text == nullptr) return nullptr;
      VxString* string = cache_.string(text);
      return string != nullptr ? static_cast<VxObject*>(string) : nullObject();
    }
    if (isNumberType(type)) {
      Basic v{};
      if (sd_bus_message_read_basic(m_, type, &v) <= 0) return nullptr;
      return numberFrom(type, v);
    }
    // A descriptor: the process has no use for it (the message closes it).
    if (type == SD_BUS_TYPE_UNIX_FD) return skipped();
    return nullptr;
  }

  // A dictionary key as text: false when it cannot be read; `*key` (owned)
  // null when it has no platform form, a descriptor among them.
  bool readKey(char type, VxString** key) {
    *key = nullptr;
    if (isStringType(type)) {
      const char* text = nullptr;
      if (sd_bus_message_read_basic(m_, type, &text) <= 0 || text == nullptr) return false;
      *key = cache_.string(text);
      return true;
    }
    if (isNumberType(type)) {
      Basic v{};
      if (sd_bus_message_read_basic(m_, type, &v) <= 0) return false;
      char text[40];
      numberText(type, v, text, sizeof text);
      *key = cache_.string(text);
      return true;
    }
    return type == SD_BUS_TYPE_UNIX_FD && sd_bus_message_skip(m_, "h") >= 0;
  }

  // A variant, array or struct with its contents' signature; the container
  // itself sits at level depth + 1.
  VxObject* readContainer(char type, const char* contents, int depth) {
    if (contents == nullptr) return nullptr;
    const bool dictionary = type == SD_BUS_TYPE_ARRAY && contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN;
    // Past the deepest level D-Bus lets a message carry (a dictionary's
    // entries are one level below its array), or keyed by descriptors:
    // nothing of it can be held.
    if (depth + 1 + (dictionary ? 1 : 0) > kMaxDepth) return skipped();
    if (dictionary && contents[1] == SD_BUS_TYPE_UNIX_FD) return skipped();
    if (sd_bus_message_enter_container(m_, type, contents) <= 0) return nullptr;
    VxObject* result;
    if (type == SD_BUS_TYPE_VARIANT) {
      result = readTyped(contents, depth + 1);
    } else if (dictionary) {
      result = readDictionary(contents, depth + 1);
    } else {
      result = readElements(type == SD_BUS_TYPE_ARRAY ? contents : nullptr, depth + 1);
    }
    if (result != nullptr && sd_bus_message_exit_container(m_) < 0) {
      result->release();
      result = nullptr;
    }
    return result;
  }

  // An array's elements (of the complete type `element`) or a struct's
  // (null `element`: each is peeked), the container entered; `depth`
  // containers around each element.
  VxObject* readElements(const char* element, int depth) {
    const std::size_t base = cache_.values_.size();
    bool ok = true;
    if (element != nullptr && std::strcmp(element, "s") == 0) {
      // The common case, strings, without peeking at each element.
      for (;;) {
        const char* text = nullptr;
        int r = sd_bus_message_read_basic(m_, 's', &text);
        if (r <= 0) {
          ok = r == 0;
          break;
        }
        VxString* string = cache_.string(text);
        cache_.values_.push_back(string != nullptr ? static_cast<VxObject*>(string) : nullObject());
      }
    } else {
      for (;;) {
        int end = sd_bus_message_at_end(m_, false);
        if (end != 0) {
          ok = end > 0;
          break;
        }
        VxObject* item = element ? readTyped(element, depth) : readValue(depth);
        if (item == nullptr) {
          ok = false;
          break;
        }
        cache_.values_.push_back(item);
      }
    }
    VxObject* result = nullptr;
    if (ok) result = cache_.array(cache_.values_.data() + base, cache_.values_.size() - base);
    unwind(base);
    return result;
  }

  // Releases what the stack holds above `base` (the containers made keep
  // their own references).
  void unwind(std::size_t base) {
    for (std::size_t i = base; i < cache_.values_.size(); ++i) cache_.values_[i]->release();
    cache_.values_.resize(base);
  }

  sd_bus_message* m_;
  DecodeCache& cache_;
};

VxNotification* decodeNotification(sd_bus_message* m, DecodeCache& cache) {
  const char* signature = sd_bus_message_get_signature(m, true);
  if (signature == nullptr || std::strcmp(signature, kSignature) != 0) return nullptr;
  if (sd_bus_message_rewind(m, true) < 0) return nullptr;
  Decoder decoder(m, cache);

  RefPtr<VxString> name = adopt(decoder.readText('s'));
  if (!name) return nullptr;

  RefPtr<VxString> object;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) return nullptr;
  for (int count = 0;; ++count) {
    const char* text = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &text);
    if (r < 0) return nullptr;
    if (r == 0) break;
    if (count > 0) return nullptr;  // more than one object is not this shape
    object = adopt(cache.string(text));
    if (!object) return nullptr;
  }
  if (sd_bus_message_exit_container(m) < 0) return nullptr;

  // The user info's array is level 1.
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return nullptr;
  RefPtr<VxObject> userInfo = adopt(decoder.readDictionary("{sv}", 1));
  if (!userInfo || sd_bus_message_exit_container(m) < 0) return nullptr;

  return VxNotification::alloc()->initWithName(name.get(), object.get(), static_cast<VxDictionary*>(userInfo.get()));
}

// MARK: Encoding

namespace {

// Levels count as in decoding: the user info's array is level 1. Nothing
// deeper than kMaxSendDepth is sent.
int appendValue(sd_bus_message* m, VxObject* value, int level);

int appendString(sd_bus_message* m, VxObject* string) {
  const char* text = static_cast<VxString*>(string)->UTF8String();
  if (text == nullptr) return -EINVAL;
  return sd_bus_message_append_basic(m, 's', text);
}

// A dictionary whose array sits at `level`.
int appendEntries(sd_bus_message* m, VxDictionary* dictionary, int level) {
  if (level + 1 > kMaxSendDepth) return -EINVAL;
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  const uint32_t count = dictionary ? dictionary->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) < 0) return r;
    if ((r = appendString(m, dictionary->keyAtIndex(i))) < 0) return r;
    if ((r = appendValue(m, dictionary->objectAtIndex(i), level + 2)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// `value` as one variant, which sits at `level`.
int appendValue(sd_bus_message* m, VxObject* value, int level) {
  if (value == nullptr || level > kMaxSendDepth) return -EINVAL;
  int r;
  if (value->isKindOfClass(VxString::classObject())) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "s")) < 0) return r;
    if ((r = appendString(m, value)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  if (value->isKindOfClass(VxNumber::classObject())) {
    auto* number = static_cast<VxNumber*>(value);
    switch (number->kind()) {
      case VxNumber::Kind::Boolean:
        return sd_bus_message_append(m, "v", "b", number->boolValue() ? 1 : 0);
      case VxNumber::Kind::Signed:
        return sd_bus_message_append(m, "v", "x", number->int64Value());
      case VxNumber::Kind::Unsigned:
        return sd_bus_message_append(m, "v", "t", number->uint64Value());
      case VxNumber::Kind::Real:
        return sd_bus_message_append(m, "v", "d", number->doubleValue());
    }
    return -EINVAL;
  }
  if (value->isKindOfClass(VxArray::classObject())) {
    auto* array = static_cast<VxArray*>(value);
    if (level + 1 > kMaxSendDepth) return -EINVAL;
    bool allStrings = true;
    for (uint32_t i = 0; i < array->count() && allStrings; ++i) {
      allStrings = array->objectAtIndex(i)->isKindOfClass(VxString::classObject());
    }
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, allStrings ? "as" : "av")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, allStrings ? "s" : "v")) < 0) return r;
    for (uint32_t i = 0; i < array->count(); ++i) {
      r = allStrings ? appendString(m, array->objectAtIndex(i)) : appendValue(m, array->objectAtIndex(i), level + 2);
      if (r < 0) return r;
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  if (value->isKindOfClass(VxDictionary::classObject())) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "a{sv}")) < 0) return r;
    if ((r = appendEntries(m, static_cast<VxDictionary*>(value), level + 1)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  return -EINVAL;
}

}  // namespace

int encodeNotification(sd_bus_message* m, VxString* name, VxString* object, VxDictionary* userInfo) {
  int r;
  if (name == nullptr) return -EINVAL;
  if ((r = appendString(m, name)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s")) < 0) return r;
  if (object != nullptr && (r = appendString(m, object)) < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return appendEntries(m, userInfo, 1);
}

bool matchRuleCarries(std::string_view name) {
  // Rule parsers differ on backslashes inside quotes; such a name (and one
  // too long for a rule) is matched by the centre itself.
  return name.size() <= 512 && name.find_first_of("'\\") == std::string_view::npos;
}

std::string matchRuleFor(std::string_view name) {
  std::string rule = "type='signal',path='";
  rule += kPath;
  rule += "',interface='";
  rule += kInterface;
  rule += "',member='";
  rule += kMember;
  rule += "'";
  if (matchRuleCarries(name)) {
    rule += ",arg0='";
    rule += name;
    rule += "'";
  }
  return rule;
}

}  // namespace vx::notify
