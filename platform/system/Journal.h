// The journal's native protocol: the encoding of an entry's fields, the
// sending of one entry over a datagram socket however long it is, and
// whether a descriptor is the journal's stream (JOURNAL_STREAM).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vexbase/Export.h"

namespace vx::system {

// One journal field: KEY=value\n, or for a value holding a line break the
// binary form KEY\n, its length as 64-bit little endian, the value, \n.
VX_VISIBLE_TO_TESTS void appendJournalField(std::string& entry, std::string_view key, std::string_view value);

// Whether `name` is a field name a client may send: 1 to 64 of A-Z, 0-9 and
// '_', not starting with '_' (those are the journal's own, trusted fields).
VX_VISIBLE_TO_TESTS bool isJournalFieldName(std::string_view name);

// Sends one encoded entry on `fd`, a datagram socket connected to the
// journal's native socket, without waiting: as one datagram where the socket
// takes it, else (too large for a datagram) as a sealed memory file passed
// in an otherwise empty datagram, so that no entry is ever split. 0 when
// sent; EAGAIN when the journal's queue is full (wait for POLLOUT on `fd`
// and send again); else the errno of the failure.
VX_VISIBLE_TO_TESTS int sendJournalEntry(int fd, std::string_view entry);

// A datagram socket connected to `path`, non-blocking and close-on-exec;
// -1 with errno set when there is none to connect to.
VX_VISIBLE_TO_TESTS int connectJournal(const char* path);

// Where the journal's native socket is: MURRIN_JOURNAL_SOCKET when set and
// not empty, else /run/systemd/journal/socket.
VX_VISIBLE_TO_TESTS const char* journalSocketPath();

// True when `value`, as JOURNAL_STREAM holds it ("DEVICE:INODE", both
// decimal), names the file of device `device` and inode `inode`. Anything
// else (null, empty, not two decimal numbers) names nothing.
VX_VISIBLE_TO_TESTS bool journalStreamNames(const char* value, dev_t device, ino_t inode);

}  // namespace vx::system
