// The form of a D-Bus server address, as DBUS_SESSION_BUS_ADDRESS holds one:
// so that a connection that failed because the variable holds no address at
// all says so, rather than what sd-bus makes of it ("Connection refused":
// it passes over every entry it cannot read and then has tried nothing).
#pragma once

#include <string_view>

#include "vexbase/Export.h"

namespace vx::notify {

// True when `text` is a list of D-Bus addresses with at least one that has
// the address form: addresses are separated by ';', each is a transport name
// and ':' then key=value pairs separated by ',' (a key is not empty; in a
// value '%' begins an escape of two hex digits). "unix:path=/run/user/1000/bus",
// "tcp:host=localhost,port=4000;unix:" are; "garbage", ":", "unix:path" are not.
VX_VISIBLE_TO_TESTS bool isBusAddress(std::string_view text);

}  // namespace vx::notify
