/*
 * Sends hand-built notification signals over a user bus connection of their own, so that a test
 * can choose the exact type or nesting of one user-info value. Both posting functions go through
 * post, which writes the name, the object and the string lists and leaves the last entry's variant
 * to a callback. That callback has to close every container it opens, since post closes only its
 * own.
 */
#include "vxtest/BusPeer.h"

#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "services/runloop/NotificationCodec.h"
#include "vxtest/PrivateBus.h"

namespace vxtest {

namespace {

// Sends the notification whose last user-info entry's variant `value`
// opens, fills and closes.
bool post(const char* name, const char* object, const StringLists& lists, const char* key,
          const std::function<int(sd_bus_message*)>& value) {
  sd_bus* bus = nullptr;
  // r carries the first failure: once it is negative the later steps are skipped, while the two
  // unrefs below still run and accept null.
  int r = sd_bus_open_user(&bus);
  sd_bus_message* m = nullptr;
  if (r >= 0) r = sd_bus_message_new_signal(bus, &m, vx::notify::kPath, vx::notify::kInterface, vx::notify::kMember);
  if (r >= 0) r = sd_bus_message_append(m, "s", name);
  // D-Bus has no null value, so an absent object travels as an empty array and a present one as an
  // array of one.
  if (r >= 0) r = object != nullptr ? sd_bus_message_append(m, "as", 1, object) : sd_bus_message_append(m, "as", 0);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [listKey, strings] : lists) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", listKey.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const std::string& s : strings) {
      if (r >= 0) r = sd_bus_message_append_basic(m, 's', s.c_str());
    }
    // Closes the string array, the variant and the dict entry, innermost first.
    for (int i = 0; i < 3; ++i) {
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = value(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_send(bus, m, nullptr);
  // sd_bus_send may only queue the message; the flush waits until it is written out.
  if (r >= 0) r = sd_bus_flush(bus);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  if (r < 0) std::fprintf(stderr, "vxtest: posting %s with %s: %s\n", name, key, std::strerror(-r));
  return r >= 0;
}

}  // namespace

bool postWithValue(const char* name, const char* object, const StringLists& lists, const char* key,
                   const char* signature, ...) {
  va_list arguments;
  va_start(arguments, signature);
  // The callback consumes the caller's va_list, which works because post calls it at most once and
  // returns before va_end.
  const bool sent = post(name, object, lists, key, [&](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'v', signature);
    if (r >= 0) r = sd_bus_message_appendv(m, signature, arguments);
    return r < 0 ? r : sd_bus_message_close_container(m);
  });
  va_end(arguments);
  return sent;
}

bool postWithNestedValue(const char* name, const char* object, const StringLists& lists, const char* key,
                         int level) {
  return post(name, object, lists, key, [&](sd_bus_message* m) {
    // The user-info array and its dict entry are the first two levels. Level 5 therefore opens
    // three variants, two holding a variant and the innermost holding the string; level must be at
    // least 3 for the entry to have a variant.
    const int variants = level - 2;
    int r = 0;
    for (int i = 0; r >= 0 && i < variants; ++i) r = sd_bus_message_open_container(m, 'v', i + 1 < variants ? "v" : "s");
    if (r >= 0) r = sd_bus_message_append(m, "s", "bottom");
    for (int i = 0; r >= 0 && i < variants; ++i) r = sd_bus_message_close_container(m);
    return r;
  });
}

int deepestLevelCarried() { return PrivateBus::daemon() == "dbus-broker" ? 63 : 64; }

}  // namespace vxtest
