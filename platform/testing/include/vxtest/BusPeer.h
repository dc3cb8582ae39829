// Another client of the session bus (DBUS_SESSION_BUS_ADDRESS), for posting
// notification signals whose user info holds what the platform's own post
// never sends: values of any D-Bus type, descriptors, nesting to the deepest
// level a bus daemon carries. Each post uses a connection of its own and
// returns once the daemon has the signal.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vxtest {

// The user info's string lists, in order: key, then its strings (sent as "as").
using StringLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Posts the notification `name` with `object` (null for none) whose user
// info holds `lists`, then `key` = a variant holding one value of the
// complete type `signature`, given as sd_bus_message_append takes it (a
// descriptor as an int, which the message duplicates). False, with the
// reason on standard error, when it could not be sent.
bool postWithValue(const char* name, const char* object, const StringLists& lists, const char* key,
                   const char* signature, ...);

// The same with `key` = variants nested so that the deepest sits at `level`
// (the user info's array is level 1, its entry 2, the value's variant 3),
// holding the string "bottom".
bool postWithNestedValue(const char* name, const char* object, const StringLists& lists, const char* key,
                         int level);

// The deepest level of nesting the test's bus daemon (PrivateBus) carries:
// dbus-daemon carries the 64 that D-Bus allows, dbus-broker one fewer.
int deepestLevelCarried();

}  // namespace vxtest
