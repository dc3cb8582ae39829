// The writers of whole lines to standard error and standard output, and the
// count of the lines each could not write.
#include "core/ConsoleLine.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Clock.h"
#include "system/Descriptor.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"

namespace vx::console {

namespace {

constinit LineWriter errorWriter(STDERR_FILENO, "standard error", true);
constinit LineWriter outputWriter(STDOUT_FILENO, "standard output", false);

}  // namespace

LineWriter& standardError() { return errorWriter; }
LineWriter& standardOutput() { return outputWriter; }

void LineWriter::countLoss(int reason) {
  int none = 0;
  firstLoss_.compare_exchange_strong(none, reason, std::memory_order_relaxed);
  lostLines_.fetch_add(1, std::memory_order_relaxed);
}

void LineWriter::markClosed() { closed_.store(true, std::memory_order_relaxed); }

int LineWriter::write(std::string_view line) {
  if (closed_.load(std::memory_order_relaxed)) {
    countLoss(kClosed);
    return kClosed;
  }
  std::lock_guard guard(writers_);
  // Rare (at most once per line of marks, or after a torn line), so the
  // copy costs nothing that matters.
  std::string afterBreak;
  const bool marksBefore = endsProgressLine_ && takeOpenProgressLine();
  if (marksBefore || torn_) {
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
      if (taken > 0) stalled_ = false;
      if (stalled_) return false;
      since = clock.now();
      takenThen = taken;
    }
    const double deadline = since + kStallSeconds;
    for (;;) {
      pollfd entry{fd_, POLLOUT, 0};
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
  const system::WriteOutcome outcome = system::writeAll(fd_, line, waitForRoom);
  if (outcome.error == 0) {
    stalled_ = false;
    torn_ = false;
    return 0;
  }
  if (outcome.written > 0) torn_ = true;
  int reason = waitError != 0 ? waitError : outcome.error;
  if (outcome.error == EAGAIN && waitError == 0) {
    stalled_ = true;
    reason = kStalled;
  }
  countLoss(reason);
  return reason;
}

uint64_t LineWriter::lost(char* reason, std::size_t size) const {
  const uint64_t lost = lostLines_.load(std::memory_order_relaxed);
  if (reason != nullptr && size > 0) {
    const int first = firstLoss_.load(std::memory_order_relaxed);
    if (lost == 0) {
      reason[0] = '\0';
    } else if (first == kClosed) {
      std::snprintf(reason, size, "%s was closed", name_);
    } else if (first == kStalled) {
      std::snprintf(reason, size, "it took nothing for %.0f seconds", kStallSeconds);
    } else {
      // The thread-safe form; strerror_r's GNU variant may return a static text instead.
      const char* text = strerror_r(first, reason, size);
      if (text != reason) std::snprintf(reason, size, "%s", text);
    }
  }
  return lost;
}

}  // namespace vx::console

extern "C" void VxLogStandardErrorWasClosed(void) { vx::console::standardError().markClosed(); }

extern "C" uint64_t VxLogLostLines(char* reason, size_t size) {
  return vx::console::standardError().lost(reason, size);
}

extern "C" int VxWriteOutputLine(const char* line, size_t size) {
  if (line == nullptr || size == 0 || line[size - 1] != '\n') return EINVAL;
  const int outcome = vx::console::standardOutput().write(std::string_view(line, size));
  if (outcome == vx::console::kStalled) return EAGAIN;
  return outcome == vx::console::kClosed ? EBADF : outcome;
}

extern "C" uint64_t VxOutputLostLines(char* reason, size_t size) {
  return vx::console::standardOutput().lost(reason, size);
}
