// Murrin, the system log client. One client and one message per log call;
// each message is one datagram to the local system log: the journal's native
// socket where sending to it works, else /dev/log in syslog(3)'s format.
// MURRIN_JOURNAL_SOCKET and MURRIN_SYSLOG_SOCKET name other socket paths.
// When neither socket takes a message (none there, or none reading), it is
// written to standard error as one console log line instead. Null clients
// and messages are accepted and do nothing.
#pragma once

#include <cstdint>

#include "vexbase/Export.h"

extern "C" {

typedef struct murrin_client* murrin_client_t;
typedef struct murrin_message* murrin_msg_t;

// ident: the tag (null: the program name); facility: a free-form name sent
// as MURRIN_FACILITY; options: reserved, 0.
VX_EXPORT murrin_client_t murrin_open(const char* ident, const char* facility, uint32_t options);
// type: 0 for a log message.
VX_EXPORT murrin_msg_t murrin_new(uint32_t type);
// level: syslog severity 0 (emergency) to 7 (debug).
VX_EXPORT void murrin_log(murrin_client_t client, murrin_msg_t message, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
VX_EXPORT void murrin_free(murrin_msg_t message);
VX_EXPORT void murrin_close(murrin_client_t client);

// Where the process's latest message went, so that a program can tell its
// user where to look.
enum {
  MURRIN_ROUTE_NONE = 0,     // no message has gone anywhere yet
  MURRIN_ROUTE_JOURNAL = 1,  // the journal's native socket
  MURRIN_ROUTE_SYSLOG = 2,   // the classic syslog socket
  MURRIN_ROUTE_STDERR = 3,   // standard error: no log daemon took it
};
VX_EXPORT int murrin_last_route(void);

}  // extern "C"
