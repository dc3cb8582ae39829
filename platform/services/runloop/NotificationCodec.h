// The notification's D-Bus form: one signal on the session bus (path,
// interface, member below) with the body "sasa{sv}": the name, no object or
// one, the user info whose values are variants. The match rules that ask the
// bus daemon for a name's signals, and the body's decoding and encoding.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vexbase/Export.h"
#include "vexbase/Ref.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"

namespace vx::notify {

inline constexpr const char* kPath = "/org/vexbase/DistributedNotificationCenter";
inline constexpr const char* kInterface = "org.vexbase.DistributedNotificationCenter";
inline constexpr const char* kMember = "Notification";
inline constexpr const char* kSignature = "sasa{sv}";
// The deepest level of a container that decoding keeps, counted as D-Bus
// counts nesting: every array, struct, dict entry and variant from the body
// down (a user-info value's variant is at level 3). D-Bus lets a message
// carry 64 levels; a container deeper than that (only a message made in this
// process can hold one) becomes VxNull.
inline constexpr int kMaxDepth = 64;
// The deepest level of a container that a post sends: one fewer, since
// dbus-broker already refuses a message of 64 levels, and a daemon that
// refuses a message drops the connection that sent it.
inline constexpr int kMaxSendDepth = kMaxDepth - 1;

// The match rule for `name` (UTF-8). A name that a rule cannot carry safely
// (a quote or backslash, or too long) gets the rule for every notification,
// and the centre filters by name itself.
VX_VISIBLE_TO_TESTS std::string matchRuleFor(std::string_view name);
// Whether the rule for `name` carries it (arg0), rather than matching all.
VX_VISIBLE_TO_TESTS bool matchRuleCarries(std::string_view name);

// What decoding reuses from one signal to the next: scratch stacks for the
// containers being read, and the strings, arrays and dictionaries made
// lately, which are immutable and so can be shared (names, keys, plan
// objects and often whole user infos repeat from signal to signal). Cleared
// after each pass of reading, so that nothing outlives the notifications
// that use it.
class VX_VISIBLE_TO_TESTS DecodeCache {
 public:
  DecodeCache() = default;
  ~DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;
  void clear();
  // An owned string for NUL-terminated UTF-8; null when it is not UTF-8.
  VxString* string(const char* text);
  // An owned array of `items` (borrowed, possibly a cached equal array).
  VxObject* array(VxObject* const* items, std::size_t count);
  // An owned dictionary of the pairs (borrowed; possibly a cached equal one).
  VxObject* dictionary(VxObject* const* values, VxString* const* keys, std::size_t count);

 private:
  friend class Decoder;
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxCachedBytes = 64;
  struct Slot {
    std::string bytes;
    RefPtr<VxString> string;
  };
  Slot slots_[kSlots];
  RefPtr<VxArray> arrays_[kSlots];
  RefPtr<VxDictionary> dictionaries_[kSlots];
  // The containers being read, as contiguous owned references that make a
  // container at once (released by the decoder as it unwinds, and by
  // clear()).
  std::vector<VxObject*> values_;
  std::vector<VxString*> keys_;  // borrowed from values_
};

// Decodes a received signal; null when its name or object cannot be read
// (the body is not "sasa{sv}", or it has more than one object): the signal
// is dropped. Every user-info value gets a platform form, VxNull where the
// platform cannot hold it. Owned result.
VX_VISIBLE_TO_TESTS VxNotification* decodeNotification(sd_bus_message* message, DecodeCache& cache);
// Appends the body of a notification; a negative errno when a value cannot
// be sent.
VX_VISIBLE_TO_TESTS int encodeNotification(sd_bus_message* message, VxString* name, VxString* object,
                                           VxDictionary* userInfo);

}  // namespace vx::notify
