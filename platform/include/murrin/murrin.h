// Murrin, the system log client. One client and one message per log call;
// each message is one datagram to the local system log: the journal's native
// socket where sending to it works, else /dev/log in syslog(3)'s format.
// MURRIN_JOURNAL_SOCKET and MURRIN_SYSLOG_SOCKET name other socket paths.
// Null clients and messages are accepted and do nothing; a missing socket
// loses the message silently.
#pragma once

#include <cstdint>

extern "C" {

typedef struct murrin_client* murrin_client_t;
typedef struct murrin_message* murrin_msg_t;

// ident: the tag (null: the program name); facility: a free-form name sent
// as MURRIN_FACILITY; options: reserved, 0.
murrin_client_t murrin_open(const char* ident, const char* facility, uint32_t options);
// type: 0 for a log message.
murrin_msg_t murrin_new(uint32_t type);
// level: syslog severity 0 (emergency) to 7 (debug).
void murrin_log(murrin_client_t client, murrin_msg_t message, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void murrin_free(murrin_msg_t message);
void murrin_close(murrin_client_t client);

}  // extern "C"
