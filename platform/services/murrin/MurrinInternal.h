// The pieces of a Murrin datagram, visible to Murrin's own tests.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "system/Journal.h"
#include "vexbase/Export.h"

namespace murrin {

// The longest message text one datagram carries; a longer text is cut at a
// character boundary (and cut further when the socket refuses the size).
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The length of the longest prefix of `text` no longer than `maximum` bytes
// that does not split a UTF-8 sequence.
VX_VISIBLE_TO_TESTS std::size_t utf8Prefix(std::string_view text, std::size_t maximum);

// One journal field, encoded as the console log's journal entries encode
// theirs.
using vx::system::appendJournalField;

// MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, SYSLOG_PID and, when not empty,
// MURRIN_FACILITY.
VX_VISIBLE_TO_TESTS std::string journalDatagram(std::string_view message, int level, std::string_view identifier,
                                                std::string_view facility, long pid);

// "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE", facility user.
VX_VISIBLE_TO_TESTS std::string syslogDatagram(std::string_view message, int level, std::string_view tag, long pid,
                                               const struct tm& local);

}  // namespace murrin
