// The console log. The hot path allocates nothing once a thread's buffers
// have grown: the date part of the prefix is remade once a second, the pid
// and tid are cached, and the text is built in per-thread buffers.
#include "vexbase/VxLog.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <string>

#include "text/Format.h"
#include "text/LogLine.h"
#include "vexbase/VxString.h"

namespace vx::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bumped in a forked child, so that the cached pid and every thread's
// cached tid are taken again.
std::atomic<uint32_t> forkGeneration{1};
std::atomic<pid_t> cachedPid{0};

void onFork() {
  cachedPid.store(0, std::memory_order_relaxed);
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] const int atforkRegistered = pthread_atfork(nullptr, nullptr, onFork);

pid_t processId() {
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    cachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

struct ThreadState {
  uint32_t tidGeneration = 0;
  pid_t tid = 0;
  time_t dateSecond = -1;
  char date[24];  // "YYYY-MM-DD HH:MM:SS."
  std::size_t dateSize = 0;
  bool busy = false;  // a description that logs re-enters VxLog
  std::u16string text;
  std::string line;
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

pid_t threadId(ThreadState& state) {
  const uint32_t generation = forkGeneration.load(std::memory_order_relaxed);
  if (state.tidGeneration != generation) {
    state.tid = gettid();
    state.tidGeneration = generation;
  }
  return state.tid;
}

void appendTwo(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void appendDecimal(std::string& out, long long value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendDate(std::string& out, ThreadState& state) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != state.dateSecond) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    int n = std::snprintf(state.date, sizeof state.date, "%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    state.dateSize = n > 0 && static_cast<std::size_t>(n) < sizeof state.date ? static_cast<std::size_t>(n) : 0;
    state.dateSecond = now.tv_sec;
  }
  out.append(state.date, state.dateSize);
  const int ms = static_cast<int>(now.tv_nsec / 1000000);
  out.push_back(static_cast<char>('0' + ms / 100));
  appendTwo(out, ms % 100);
}

void appendEscapedByte(std::string& out, unsigned value) {
  out.push_back('\\');
  out.push_back('x');
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// One code point, escaped for the log (see the header).
void appendLogCodePoint(std::string& out, UChar32 c) {
  if (c >= 0x20 && c < 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (c == '\n') {
    out.append("\\n", 2);
  } else if (c == '\r') {
    out.append("\\r", 2);
  } else if (c == '\t') {
    out.append("\\t", 2);
  } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    appendEscapedByte(out, static_cast<unsigned>(c));
  } else {
    if (U_IS_SURROGATE(c)) c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    char bytes[4];
    uint32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, n);
  }
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void appendEscaped(std::string& out, std::u16string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t unit = text[i];
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    appendLogCodePoint(out, c);
  }
}

void appendPrefix(std::string& out) {
  ThreadState& state = threadState();
  appendDate(out, state);
  out.push_back(' ');
  const char* program = program_invocation_short_name;
  for (const char* p = program; p != nullptr && *p != 0; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7F) {
      appendLogCodePoint(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('[');
  appendDecimal(out, processId());
  out.push_back(':');
  appendDecimal(out, threadId(state));
  out.append("] ", 2);
}

namespace {

void buildAndWrite(std::u16string& text, std::string& line, VxString* format, va_list arguments) {
  text.clear();
  if (format != nullptr) appendFormat(text, format->characters(), arguments);  // may raise: nothing written
  line.clear();
  appendPrefix(line);
  appendEscaped(line, text);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line.data(), line.size());
}

// Buffers that grew past this are given back after the line.
constexpr std::size_t kKeptCapacity = 16 * 1024;

}  // namespace
}  // namespace vx::log

void VxLogv(VxString* format, va_list arguments) {
  vx::log::ThreadState& state = vx::log::threadState();
  if (state.busy) {  // re-entered from a description: fresh buffers
    std::u16string text;
    std::string line;
    vx::log::buildAndWrite(text, line, format, arguments);
    return;
  }
  struct BusyScope {
    vx::log::ThreadState& state;
    explicit BusyScope(vx::log::ThreadState& s) : state(s) { state.busy = true; }
    ~BusyScope() {
      state.busy = false;
      if (state.text.capacity() > vx::log::kKeptCapacity) std::u16string().swap(state.text);
      if (state.line.capacity() > vx::log::kKeptCapacity) std::string().swap(state.line);
    }
  } scope(state);
  vx::log::buildAndWrite(state.text, state.line, format, arguments);
}

void VxLog(VxString* format, ...) {
  struct ListGuard {
    va_list list;
    ~ListGuard() { va_end(list); }
  } guard;
  va_start(guard.list, format);
  VxLogv(format, guard.list);
}
