// The service manager that started the process (systemd with Type=notify,
// or anything that speaks its notification protocol): the socket that
// NOTIFY_SOCKET names, a path or, with a leading '@', a name in the abstract
// namespace.
#pragma once

#include <cstddef>

#include "vexbase/Export.h"

extern "C" {
// Sends `state` (for instance "READY=1"; several assignments one per line)
// as one datagram to the service manager, as sd_notify(3) does. It never
// holds the caller for more than about a second: a socket whose reader is
// behind is waited for that long, then given up. Gives a positive value when
// the datagram was sent, 0 when NOTIFY_SOCKET is unset or empty (no service
// manager listens), and a negative errno value when it could not be sent
// (-EAFNOSUPPORT for an address that is neither a path nor '@' name,
// -EAGAIN when the socket stayed full). `address`, when not null, gets
// NOTIFY_SOCKET's value cut to `size` bytes (NUL-terminated), for a message
// that names it.
VX_EXPORT int VxNotifyServiceManager(const char* state, char* address, size_t size);
}
