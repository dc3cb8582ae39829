// The pieces of a console log line, shared with the platform's other
// writers of that log (the autorelease warning among them).
#pragma once

#include <string>
#include <string_view>

namespace vx::log {
// "YYYY-MM-DD HH:MM:SS.mmm PROGRAM[PID:TID] " for now and the calling thread.
void appendPrefix(std::string& out);
// UTF-8 of `text` with LF, CR and TAB as \n \r \t, every other C0 control,
// DEL and every C1 control as \xHH, a lone surrogate as U+FFFD.
void appendEscaped(std::string& out, std::u16string_view text);
}  // namespace vx::log
