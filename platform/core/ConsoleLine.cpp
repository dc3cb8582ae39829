// The one writer of standard error's console lines, and the count of the
// lines it could not write.
#include "core/ConsoleLine.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Clock.h"
#include "system/Descriptor.h"
#include "vexbase/VxLog.h"

namespace vx::console {

namespace {

// The first loss's reason when standard error stayed full.
constexpr int kStalled = -1;

// Held for the whole of a line, so that a line that goes out in pieces (a
// full pipe, a line longer than PIPE_BUF) is not cut by another thread's.
std::mutex writers;
// Guarded by `writers`: a line was given up on a full standard error, and
// none has gone out whole since.
bool stalled = false;
// Guarded by `writers`: the last line given up had gone out in part, so the
// reader's last line is unfinished; the next line that goes out ends it.
bool torn = false;

std::atomic<uint64_t> lostLines{0};
std::atomic<int> firstLoss{0};

void countLoss(int reason) {
  int none = 0;
  firstLoss.compare_exchange_strong(none, reason, std::memory_order_relaxed);
  lostLines.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool writeLine(std::string_view line) {
  std::lock_guard guard(writers);
  // Rare (at most once per line of marks, or after a torn line), so the
  // copy costs nothing that matters.
  std::string afterBreak;
  const bool marksBefore = takeOpenProgressLine();
  if (marksBefore || torn) {
    afterBreak.reserve(line.size() + 1);
    afterBreak.push_back('\n');
    afterBreak.append(line);
    line = afterBreak;
  }
  double since = NAN;          // when the descriptor last took something, as far as this line knows
  std::size_t takenThen = 0;   // what of this line had gone out by then
  int waitError = 0;           // poll itself failed for good: the line is lost for that reason
  auto waitForRoom = [&](std::size_t taken) {
    Clock& clock = vx::clock();
    if (std::isnan(since) || taken != takenThen) {
      // The descriptor took part of this line: its reader is there.
      if (taken > 0) stalled = false;
      if (stalled) return false;
      since = clock.now();
      takenThen = taken;
    }
    const double deadline = since + kStallSeconds;
    for (;;) {
      pollfd entry{STDERR_FILENO, POLLOUT, 0};
      const int ready = clock.wait(&entry, 1, deadline);
      if (ready > 0) return true;
      if (ready < 0) {
        // A failure that no wait cures (the clock waits out a poll short of
        // memory) is the line's loss, not a stall of the reader.
        waitError = errno;
        return false;
      }
      if (!(clock.now() < deadline)) return false;
    }
  };
  const system::WriteOutcome outcome = system::writeAll(STDERR_FILENO, line, waitForRoom);
  if (outcome.error == 0) {
    stalled = false;
    torn = false;
    return true;
  }
  if (outcome.written > 0) torn = true;
  if (outcome.error == EAGAIN && waitError == 0) {
    stalled = true;
    countLoss(kStalled);
  } else {
    countLoss(waitError != 0 ? waitError : outcome.error);
  }
  return false;
}

}  // namespace vx::console

extern "C" uint64_t VxLogLostLines(char* reason, size_t size) {
  const uint64_t lost = vx::console::lostLines.load(std::memory_order_relaxed);
  if (reason != nullptr && size > 0) {
    const int first = vx::console::firstLoss.load(std::memory_order_relaxed);
    if (lost == 0) {
      reason[0] = '\0';
    } else if (first == vx::console::kStalled) {
      std::snprintf(reason, size, "it took nothing for %.0f seconds", vx::console::kStallSeconds);
    } else {
      // The thread-safe form; strerror_r's GNU variant may return a static text instead.
      const char* text = strerror_r(first, reason, size);
      if (text != reason) std::snprintf(reason, size, "%s", text);
    }
  }
  return lost;
}
