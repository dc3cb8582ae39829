// The console log line's prefix and escaping. The prefix's date part is remade
// once a second, the pid and tid are cached per thread (in the cache the
// caller hands down).
#include "text/LogLine.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "base/Escape.h"
#include "text/Unicode.h"

namespace vx::log {
namespace {

// The console log's escaping: line breaks by name, the other controls in
// lower-case hexadecimal.
constexpr escape::Rules kLogRules{.namesLineBreaks = true, .upperCaseHex = false, .escapesIllFormed = false};

// Bumped in a forked child, so that the cached pid and every thread's
// cached tid are taken again.
std::atomic<uint32_t> forkGeneration{1};
std::atomic<pid_t> cachedPid{0};

void onFork() {
  cachedPid.store(0, std::memory_order_relaxed);
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

pid_t processId() {
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    cachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// The fork handler goes in before the first prefix is cached: a child then
// always takes its own pid and tid again.
void watchForks() {
  static const int registered = pthread_atfork(nullptr, nullptr, onFork);
  (void)registered;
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

void appendDate(std::string& out, PrefixCache& state) {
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

// One code point, escaped for the log (see the header).
void appendLogCodePoint(std::string& out, char32_t c) {
  if (!escape::appendControl(out, c, kLogRules)) {
    unicode::appendUtf8(out, c);  // a lone surrogate, which has no UTF-8 form, as U+FFFD
  }
}

}  // namespace

void appendEscaped(std::string& out, std::u16string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII, the common case, goes over in runs.
    std::size_t run = i;
    while (run < n && text[run] >= 0x20 && text[run] < 0x7F) ++run;
    if (run > i) {
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      char* to = out.data() + at;
      for (; i < run; ++i) *to++ = static_cast<char>(text[i]);
      continue;
    }
    appendLogCodePoint(out, unicode::decodeUtf16(text, i));
  }
}

void appendPrefix(std::string& out, PrefixCache* cache) {
  watchForks();
  std::optional<PrefixCache> fallback;  // only without the thread's own
  PrefixCache& state = cache != nullptr ? *cache : fallback.emplace();
  appendDate(out, state);
  out.push_back(' ');
  const char* program = program_invocation_short_name;
  const uint32_t generation = forkGeneration.load(std::memory_order_relaxed);
  if (state.identProgram != program || state.identGeneration != generation || state.ident.empty()) {
    state.ident.clear();
    for (const char* p = program; p != nullptr && *p != 0; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      if (byte < 0x20 || byte == 0x7F) {
        appendLogCodePoint(state.ident, byte);
      } else {
        state.ident.push_back(static_cast<char>(byte));
      }
    }
    state.ident.push_back('[');
    appendDecimal(state.ident, processId());
    state.ident.push_back(':');
    appendDecimal(state.ident, gettid());
    state.ident.append("] ", 2);
    state.identProgram = program;
    state.identGeneration = generation;
  }
  out.append(state.ident);
}

}  // namespace vx::log
