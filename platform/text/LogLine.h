// The pieces of a console log line, shared by every writer of that log (the
// console log itself, the autorelease warning, the system log's fallback to
// standard error).
#pragma once

#include <string>
#include <string_view>

namespace vx::log {
// "YYYY-MM-DD HH:MM:SS.mmm PROGRAM[PID:TID] " for now and the calling thread.
void appendPrefix(std::string& out);
// UTF-8 of `text` with LF, CR and TAB as \n \r \t, every other C0 control,
// DEL and every C1 control as \xHH, a lone surrogate as U+FFFD; everything
// else, backslash included, as it is. So one message is always one line and
// outside text can neither forge lines nor drive the terminal.
void appendEscaped(std::string& out, std::u16string_view text);
}  // namespace vx::log
