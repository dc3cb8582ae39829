// The pieces of a console log line, shared by every writer of that log (the
// console log itself, the autorelease warning, the system log's fallback to
// standard error).
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::log {
// What one thread keeps from line to line so that a prefix is mostly
// copied: the thread's record (core/ThreadState.h) owns it.
struct PrefixCache {
  // "PROGRAM[PID:TID] ", remade when the program name or the process changes.
  std::string ident;
  const char* identProgram = nullptr;
  uint32_t identGeneration = 0;
  time_t dateSecond = -1;
  char date[24];  // "YYYY-MM-DD HH:MM:SS."
  std::size_t dateSize = 0;
};

// "YYYY-MM-DD HH:MM:SS.mmm PROGRAM[PID:TID] " for now and the calling
// thread. `cache` is the calling thread's, or null (built from scratch).
void appendPrefix(std::string& out, PrefixCache* cache);
// UTF-8 of `text` with LF, CR and TAB as \n \r \t, every other C0 control,
// DEL and every C1 control as \xHH, a lone surrogate as U+FFFD; everything
// else, backslash included, as it is. So one message is always one line and
// outside text can neither forge lines nor drive the terminal.
void appendEscaped(std::string& out, std::u16string_view text);
}  // namespace vx::log
