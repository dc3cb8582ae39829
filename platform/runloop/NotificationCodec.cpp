// A notification's D-Bus body, "sasa{sv}": name, no object or one, user info
// whose values are variants. Decoding is strict: any value that has no
// platform form (a descriptor, a dictionary with non-string keys, nesting
// past kMaxDepth, text that is not UTF-8) drops the whole signal.
#include <systemd/sd-bus.h>

#include <cstring>
#include <vector>

#include "runloop/ThreadCentre.h"
#include "text/StringInternal.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"

namespace vx::notify {

namespace {

// Object paths and signatures count as strings too, so after decoding they can't be told from
// ordinary text.
bool isStringType(char type) { return type == SD_BUS_TYPE_STRING || type == SD_BUS_TYPE_OBJECT_PATH || type == SD_BUS_TYPE_SIGNATURE; }

// Null covers three cases: a read error, the end of the enclosing container (sd-bus returns 0) and
// text from which no string could be made. Callers treat each of them as a failed decode.
RefPtr<VxObject> readString(sd_bus_message* m, char type) {
  const char* text = nullptr;
  if (sd_bus_message_read_basic(m, type, &text) <= 0 || text == nullptr) return nullptr;
  return adopt(static_cast<VxObject*>(vx::createStringFromUTF8(text, std::strlen(text))));
}

// sd-bus writes through an untyped pointer, so T must have exactly the width that `type` calls
// for. A return of 0, nothing left to read, counts as failure here.
template <typename T>
bool readBasic(sd_bus_message* m, char type, T* value) {
  return sd_bus_message_read_basic(m, type, value) > 0;
}

VxNumber* newNumber() { return VxNumber::alloc(); }

// Widens the integer types to 64 bits and keeps their signedness: an INT16 of -2 goes through
// initWithInt64, a BYTE of 200 through initWithUInt64. The width on the wire is not kept.
RefPtr<VxObject> readNumber(sd_bus_message* m, char type) {
  switch (type) {
    case SD_BUS_TYPE_BYTE: {
      uint8_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithUInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_BOOLEAN: {
      // sd-bus stores a D-Bus boolean as an int; a C++ bool here would be overrun by the write.
      int v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithBool(v != 0))) : nullptr;
    }
    case SD_BUS_TYPE_INT16: {
      int16_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_UINT16: {
      uint16_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithUInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_INT32: {
      int32_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_UINT32: {
      uint32_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithUInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_INT64: {
      int64_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_UINT64: {
      uint64_t v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithUInt64(v))) : nullptr;
    }
    case SD_BUS_TYPE_DOUBLE: {
      double v;
      return readBasic(m, type, &v) ? adopt(static_cast<VxObject*>(newNumber()->initWithDouble(v))) : nullptr;
    }
    default:
      return nullptr;
  }
}

// The raw pointers are borrowed, so `items` has to keep its references until the initialiser has
// returned.
RefPtr<VxObject> makeArray(std::vector<RefPtr<VxObject>>& items) {
  std::vector<VxObject*> raw;
  raw.reserve(items.size());
  for (auto& item : items) raw.push_back(item.get());
  return adopt(static_cast<VxObject*>(VxArray::alloc()->initWithObjects(raw.data(), static_cast<uint32_t>(raw.size()))));
}

// values[i] belongs to keys[i] and the count is taken from `values`, so both vectors must have the
// same length. The cast of the keys is unchecked: it relies on readDictionary filling them from
// readString.
RefPtr<VxObject> makeDictionary(std::vector<RefPtr<VxObject>>& values, std::vector<RefPtr<VxObject>>& keys) {
  std::vector<VxObject*> rawValues;
  std::vector<VxString*> rawKeys;
  rawValues.reserve(values.size());
  rawKeys.reserve(keys.size());
  for (auto& v : values) rawValues.push_back(v.get());
  for (auto& k : keys) rawKeys.push_back(static_cast<VxString*>(k.get()));
  return adopt(static_cast<VxObject*>(
      VxDictionary::alloc()->initWithObjects(rawValues.data(), rawKeys.data(), static_cast<uint32_t>(rawValues.size()))));
}

// Declared ahead because containers recurse: readValue calls readElements and readDictionary,
// which call it again for what they hold.
RefPtr<VxObject> readValue(sd_bus_message* m, int depth);

// The entries of an array whose element signature is `contents`, the array
// already entered.
bool readElements(sd_bus_message* m, const char* contents, int depth, std::vector<RefPtr<VxObject>>& items) {
  // The common case, an array of strings, without peeking at each element.
  if (std::strcmp(contents, "s") == 0) {
    for (;;) {
      const char* text = nullptr;
      int r = sd_bus_message_read_basic(m, 's', &text);
      if (r < 0) return false;
      // Zero is the end of the array, so an empty one succeeds with no items.
      if (r == 0) return true;
      VxString* string = vx::createStringFromUTF8(text, std::strlen(text));
      if (string == nullptr) return false;
      items.push_back(adopt(static_cast<VxObject*>(string)));
    }
  }
  for (;;) {
    // `false` asks about the container just entered rather than the whole message. The elements of
    // a struct are read by this loop too, each by its own type, so "(si)" gives a string and a
    // number.
    int end = sd_bus_message_at_end(m, false);
    if (end < 0) return false;
    if (end > 0) return true;
    RefPtr<VxObject> item = readValue(m, depth);
    if (!item) return false;
    items.push_back(std::move(item));
  }
}

// A dictionary: `contents` is "{KV}", the array already entered.
RefPtr<VxObject> readDictionary(sd_bus_message* m, const char* contents, int depth) {
  // contents[1] is the key type, just after the opening brace. A dictionary keyed by integers,
  // "{us}", is refused here before an entry is read.
  if (!isStringType(contents[1])) return nullptr;
  // Strips the braces, since sd-bus wants the bare key and value types of an entry: "{sa{sv}}" has
  // 8 characters, so 6 are taken from index 1, giving "sa{sv}".
  std::string entry(contents + 1, std::strlen(contents) - 2);
  std::vector<RefPtr<VxObject>> keys, values;
  for (;;) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, entry.c_str());
    if (r < 0) return nullptr;
    if (r == 0) break;
    RefPtr<VxObject> key = readString(m, contents[1]);
    if (!key) return nullptr;
    // The depth is passed on unchanged because the caller has already counted this dictionary's
    // array; a container in the value adds its own level in readValue.
    RefPtr<VxObject> value = readValue(m, depth);
    if (!value) return nullptr;
    if (sd_bus_message_exit_container(m) < 0) return nullptr;
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }
  return makeDictionary(values, keys);
}

// One complete value at the read position; `depth` counts the containers
// around it.
RefPtr<VxObject> readValue(sd_bus_message* m, int depth) {
  // Peeking leaves the read position alone, so the type can choose the reader before anything is
  // consumed.
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return nullptr;
  if (isStringType(type)) return readString(m, type);
  switch (type) {
    case SD_BUS_TYPE_VARIANT:
    case SD_BUS_TYPE_ARRAY:
    case SD_BUS_TYPE_STRUCT: {
      // Checked before entering, which bounds the recursion whatever the message holds. Variants
      // count as levels: for a user info value holding an array of strings, the variant is read at
      // depth 0 and entered as level 1, and its array is level 2.
      if (depth + 1 > kMaxDepth || contents == nullptr) return nullptr;
      if (sd_bus_message_enter_container(m, type, contents) <= 0) return nullptr;
      RefPtr<VxObject> result;
      if (type == SD_BUS_TYPE_VARIANT) {
        // A variant leaves no trace in the result: the value inside it is returned directly.
        result = readValue(m, depth + 1);
      } else if (type == SD_BUS_TYPE_ARRAY && contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN) {
        result = readDictionary(m, contents, depth + 1);
      } else {
        std::vector<RefPtr<VxObject>> items;
        if (readElements(m, contents, depth + 1, items)) result = makeArray(items);
      }
      // A failed value returns without leaving its container, so the read position is then no
      // longer usable; callers must give up on the message, not skip to the next value.
      if (!result || sd_bus_message_exit_container(m) < 0) return nullptr;
      return result;
    }
    default:
      // Numbers and booleans; a descriptor (h) or anything else has no form.
      return readNumber(m, type);
  }
}

}  // namespace

// Returns an owned reference, which the caller must adopt or release, or null if the signal is to
// be dropped. The handles free whatever was already read on each early return.
VxNotification* decodeNotification(sd_bus_message* m) {
  // With the exact signature confirmed first, the steps below can read the name, object list and
  // user info in a fixed order.
  const char* signature = sd_bus_message_get_signature(m, true);
  if (signature == nullptr || std::strcmp(signature, kSignature) != 0) return nullptr;
  // Goes back to the start of the body, so the result doesn't depend on what was read from the
  // message before.
  if (sd_bus_message_rewind(m, true) < 0) return nullptr;

  RefPtr<VxObject> name = readString(m, 's');
  if (!name) return nullptr;

  RefPtr<VxObject> object;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) return nullptr;
  // An empty list leaves `object` null. With one string the second pass reads 0 and stops; with
  // two, the second pass has count 1 and rejects the signal.
  for (int count = 0;; ++count) {
    const char* text = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &text);
    if (r < 0) return nullptr;
    if (r == 0) break;
    if (count > 0) return nullptr;  // more than one object is not this shape
    object = adopt(static_cast<VxObject*>(vx::createStringFromUTF8(text, std::strlen(text))));
    if (!object) return nullptr;
  }
  if (sd_bus_message_exit_container(m) < 0) return nullptr;

  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return nullptr;
  RefPtr<VxObject> userInfo = readDictionary(m, "{sv}", 0);
  if (!userInfo || sd_bus_message_exit_container(m) < 0) return nullptr;

  return VxNotification::alloc()->initWithName(static_cast<VxString*>(name.get()), static_cast<VxString*>(object.get()),
                                               static_cast<VxDictionary*>(userInfo.get()));
}

namespace {

int appendValue(sd_bus_message* m, VxObject* value, int depth);

// The caller must pass a VxString, as the cast is unchecked. A string that yields no UTF-8 makes
// the whole encoding fail.
int appendString(sd_bus_message* m, VxObject* string) {
  const char* text = static_cast<VxString*>(string)->UTF8String();
  if (text == nullptr) return -EINVAL;
  return sd_bus_message_append_basic(m, 's', text);
}

// Serves both the top-level user info and nested dictionaries. A null dictionary is written as an
// empty array, which keeps the body in its declared shape. An error returns with containers still
// open, so the message must then be discarded.
int appendEntries(sd_bus_message* m, VxDictionary* dictionary, int depth) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  const uint32_t count = dictionary ? dictionary->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) < 0) return r;
    if ((r = appendString(m, dictionary->keyAtIndex(i))) < 0) return r;
    if ((r = appendValue(m, dictionary->objectAtIndex(i), depth + 1)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// `value` as one variant.
int appendValue(sd_bus_message* m, VxObject* value, int depth) {
  // The depth test also ends the recursion for an array or dictionary that contains itself: such a
  // value fails with -EINVAL.
  if (value == nullptr || depth > kMaxDepth) return -EINVAL;
  int r;
  if (value->isKindOfClass(VxString::classObject())) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "s")) < 0) return r;
    if ((r = appendString(m, value)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  if (value->isKindOfClass(VxNumber::classObject())) {
    auto* number = static_cast<VxNumber*>(value);
    // sd_bus_message_append takes its values as varargs, so each argument must have the C type its
    // signature letter expects: int for "b", 64-bit integers for "x" and "t", double for "d".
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
    // A D-Bus array has a single element type. ["a", "b"] goes out as "as"; ["a", 1] becomes "av",
    // with each element in its own variant. An empty array keeps the initial true and is sent as
    // "as".
    bool allStrings = true;
    for (uint32_t i = 0; i < array->count() && allStrings; ++i) {
      allStrings = array->objectAtIndex(i)->isKindOfClass(VxString::classObject());
    }
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, allStrings ? "as" : "av")) < 0) return r;
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, allStrings ? "s" : "v")) < 0) return r;
    for (uint32_t i = 0; i < array->count(); ++i) {
      r = allStrings ? appendString(m, array->objectAtIndex(i)) : appendValue(m, array->objectAtIndex(i), depth + 1);
      if (r < 0) return r;
    }
    // Containers close in reverse order: the array here, then the variant around it.
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  if (value->isKindOfClass(VxDictionary::classObject())) {
    if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "a{sv}")) < 0) return r;
    // Passes `depth` as it is, because appendEntries adds the level for the values.
    if ((r = appendEntries(m, static_cast<VxDictionary*>(value), depth)) < 0) return r;
    return sd_bus_message_close_container(m);
  }
  return -EINVAL;
}

}  // namespace

// Writes the body that decodeNotification reads, into a message that has none yet. Returns a
// negative errno on failure, leaving the message partly filled; ThreadCentre::post then drops it
// unsent.
int encodeNotification(sd_bus_message* m, VxString* name, VxString* object, VxDictionary* userInfo) {
  int r;
  if (name == nullptr) return -EINVAL;
  if ((r = appendString(m, name)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s")) < 0) return r;
  // A null object leaves the array empty, which decodes as null again.
  if (object != nullptr && (r = appendString(m, object)) < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return appendEntries(m, userInfo, 0);
}

// Builds the rule for one UTF-8 name. arg0 is the first body argument, which encodeNotification
// fills with the name, so "done" adds ",arg0='done'" and the bus filters by name.
std::string matchRuleFor(std::string_view name) {
  std::string rule = "type='signal',path='";
  rule += kPath;
  rule += "',interface='";
  rule += kInterface;
  rule += "',member='";
  rule += kMember;
  rule += "'";
  // Rule parsers differ on backslashes inside quotes; such a name (and one
  // too long for a rule) is matched by the centre itself.
  const bool carried = name.size() <= 512 && name.find_first_of("'\\") == std::string_view::npos;
  // Without arg0 the rule matches signals of any name on this path, interface and member, so one
  // signal can match several rules. ThreadCentre counts such matches through matchRuleCarries to
  // discard repeats, so that test and this one must agree. The limit is in bytes: 512 still fits,
  // 513 does not.
  if (carried) {
    rule += ",arg0='";
    rule += name;
    rule += "'";
  }
  return rule;
}

}  // namespace vx::notify
