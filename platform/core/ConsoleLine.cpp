// The writers of whole lines to standard error and standard output, the
// count of the lines each could not write, and the report a thread gathers
// while it handles one notification.
#include "core/ConsoleLine.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/Clock.h"
#include "core/StopRequest.h"
#include "core/ThreadState.h"
#include "system/Descriptor.h"
#include "system/Journal.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"

namespace vx::console {

namespace {

constinit LineWriter errorWriter(STDERR_FILENO, "standard error", true);
constinit LineWriter outputWriter(STDOUT_FILENO, "standard output", false);

}  // namespace

LineWriter& standardError() { return errorWriter; }
LineWriter& standardOutput() { return outputWriter; }

// What one line's waits know: when the descriptor last took something, how
// much of the line had gone out by then, and why the wait gave up.
struct LineWriter::Wait {
  double since = NAN;
  std::size_t takenThen = 0;
  int reason = 0;

  // Waits until `fd` takes more, up to kStallSeconds from the last progress
  // and no later than a stop allows; true to try again, false with `reason`
  // set to give up. `taken`: what of the line has gone out so far.
  bool forRoom(LineWriter& writer, int fd, std::size_t taken) {
    Clock& clock = vx::clock();
    if (std::isnan(since) || taken != takenThen) {
      // The descriptor took part of this line: its reader is there.
      if (taken > 0) writer.stalled_ = false;
      if (writer.stalled_) {
        reason = stop::requested() ? kStopped : kStalled;
        return false;
      }
      since = clock.now();
      takenThen = taken;
    }
    const double stallEnd = since + kStallSeconds;
    for (;;) {
      const bool stopped = stop::requested();
      const double stopEnd = stop::outputDeadline();
      const double deadline = std::min(stallEnd, stopEnd);
      // Until a stop is known, its descriptor wakes the wait the moment it
      // comes; after, the stop's own deadline ends it.
      pollfd entries[2] = {{fd, POLLOUT, 0}, {stop::wakeDescriptor(), POLLIN, 0}};
      const std::size_t count = (!stopped && entries[1].fd >= 0) ? 2 : 1;
      const int ready = clock.wait(entries, count, deadline);
      if (ready < 0) {
        // A failure that no wait cures (the clock waits out a poll short of
        // memory) is the line's loss, not a stall of the reader.
        reason = errno;
        return false;
      }
      if (ready > 0 && entries[0].revents != 0) return true;
      if (ready > 0) continue;
      if (!(clock.now() < deadline)) {
        reason = stopEnd <= stallEnd ? kStopped : kStalled;
        return false;
      }
    }
  }
};

void LineWriter::countLoss(int reason, uint64_t lines) {
  if (lines == 0) return;
  int none = 0;
  firstLoss_.compare_exchange_strong(none, reason, std::memory_order_relaxed);
  lostLines_.fetch_add(lines, std::memory_order_relaxed);
}

void LineWriter::markClosed() { closed_.store(true, std::memory_order_relaxed); }

void LineWriter::refresh() {
  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    // Nothing there (closed): written as it is, so that the write says why.
    if (target_ >= 0 && target_ != fd_) ::close(target_);
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    kind_ = Kind::Direct;
    target_ = fd_;
    mode_ = 0;
    return;
  }
  if (kind_ != Kind::Unknown && now.st_dev == device_ && now.st_ino == inode_ && now.st_mode == mode_ &&
      now.st_rdev == rdev_) {
    return;
  }
  if (target_ >= 0 && target_ != fd_) ::close(target_);
  if (journal_ >= 0) ::close(journal_);
  journal_ = -1;
  device_ = now.st_dev;
  inode_ = now.st_ino;
  mode_ = now.st_mode;
  rdev_ = now.st_rdev;
  target_ = fd_;
  if (S_ISSOCK(now.st_mode)) {
    kind_ = Kind::Socket;
    // The journal's stream: its native socket takes each line as an entry.
    // None to reach: the stream, as without the journal.
    if (system::journalStreamNames(std::getenv("JOURNAL_STREAM"), now.st_dev, now.st_ino)) {
      journal_ = system::connectJournal(system::journalSocketPath());
    }
  } else if (S_ISFIFO(now.st_mode)) {
    // Not opened again: a description of our own would hold the pipe open
    // after the process has let go of it (its reader would wait for an end
    // that does not come), and costs an open per line to avoid that.
    kind_ = Kind::Polled;
  } else if (S_ISCHR(now.st_mode) && ::isatty(fd_) == 1) {
    target_ = system::openNonBlockingWriter(fd_);
    kind_ = target_ >= 0 ? Kind::Reopened : Kind::Polled;
    if (target_ < 0) target_ = fd_;
  } else {
    // A file, or a device that takes what it is given (/dev/null).
    kind_ = Kind::Direct;
  }
}

ssize_t LineWriter::writeSome(const char* data, std::size_t size) {
  switch (kind_) {
    case Kind::Polled: {
      // Room for a piece of PIPE_BUF bytes is there once poll says the pipe
      // is writable, so the write does not block however the description's
      // flags are set.
      pollfd entry{target_, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&entry, 1, 0);
      } while (ready < 0 && errno == EINTR);
      if (ready <= 0) {
        errno = EAGAIN;
        return -1;
      }
      return ::write(target_, data, std::min<std::size_t>(size, PIPE_BUF));
    }
    case Kind::Socket:
      return ::send(target_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    default:
      return ::write(target_, data, size);
  }
}

int LineWriter::writeBytes(std::string_view bytes, Wait& wait, std::size_t* written) {
  std::size_t done = 0;
  int outcome = 0;
  while (done < bytes.size()) {
    const ssize_t n = writeSome(bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait.forRoom(*this, target_, done)) continue;
      outcome = wait.reason;
      break;
    }
    // A write that takes nothing without an error will not take more.
    outcome = n < 0 ? errno : EIO;
    break;
  }
  *written = done;
  return outcome;
}

int LineWriter::sendEntry(std::string_view entry, Wait& wait) {
  bool reconnected = false;
  for (;;) {
    const int error = system::sendJournalEntry(journal_, entry);
    if (error == 0) return 0;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (wait.forRoom(*this, journal_, 0)) continue;
      return wait.reason;
    }
    // The journal started again on a new socket: connected once more; none
    // there leaves the lines to the stream.
    if ((error == ECONNREFUSED || error == ENOTCONN) && !reconnected) {
      reconnected = true;
      ::close(journal_);
      journal_ = system::connectJournal(system::journalSocketPath());
      if (journal_ >= 0) continue;
    }
    return error;
  }
}

int LineWriter::writeJournalLines(std::string_view text, const LineEnd* lines, std::size_t count,
                                  std::string_view fields) {
  int first = 0;
  std::string entry;
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lineStart = start;
    const std::size_t end = lines[i].end;
    const std::size_t from = std::min(start + lines[i].prefixLength, end);
    // The message without the prefix and the line break.
    std::string_view message = text.substr(from, end - from);
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    start = end;
    entry.clear();
    system::appendJournalField(entry, "MESSAGE", message);
    system::appendJournalField(entry, "PRIORITY", "6");
    system::appendJournalField(entry, "SYSLOG_IDENTIFIER", program_invocation_short_name);
    if (i == 0) entry.append(fields);
    if (journal_ < 0) {
      // The journal's socket went away for good: the rest to the stream.
      const int outcome = writeStreamLines(text, lines + i, count - i, lineStart);
      return first != 0 ? first : outcome;
    }
    Wait wait;
    const int outcome = sendEntry(entry, wait);
    if (outcome == 0) {
      stalled_ = false;
      continue;
    }
    if (outcome == kStalled || outcome == kStopped) stalled_ = true;
    countLoss(outcome);
    if (first == 0) first = outcome;
  }
  return first;
}

int LineWriter::writeStreamLines(std::string_view text, const LineEnd* lines, std::size_t count, std::size_t start) {
  const std::size_t limit = kind_ == Kind::Polled ? PIPE_BUF : SIZE_MAX;
  int first = 0;
  std::string withBreak;
  for (std::size_t i = 0; i < count;) {
    // A line of marks on a shared terminal, or a line that a loss cut
    // short, is ended first, in the same write.
    const bool broken = (endsProgressLine_ && takeOpenProgressLine()) || torn_;
    const std::size_t room = broken ? limit - 1 : limit;
    std::size_t j = i + 1;
    while (j < count && lines[j].end - start <= room) ++j;
    std::string_view piece = text.substr(start, lines[j - 1].end - start);
    if (broken) {
      withBreak.assign(1, '\n');
      withBreak.append(piece);
      piece = withBreak;
    }
    Wait wait;
    std::size_t written = 0;
    const int outcome = writeBytes(piece, wait, &written);
    if (outcome == 0) {
      stalled_ = false;
      torn_ = false;
    } else {
      // What of the piece's own lines went out: the whole ones are read,
      // the rest counted; a line that went out in part is torn.
      const std::size_t out = broken ? (written > 0 ? written - 1 : 0) : written;
      std::size_t whole = i;
      while (whole < j && lines[whole].end - start <= out) ++whole;
      const std::size_t wholeEnd = whole > i ? lines[whole - 1].end - start : 0;
      if (written > 0) torn_ = out > wholeEnd;
      if (outcome == kStalled || outcome == kStopped) stalled_ = true;
      countLoss(outcome, j - whole);
      if (first == 0) first = outcome;
    }
    start = lines[j - 1].end;
    i = j;
  }
  return first;
}

int LineWriter::writeLines(std::string_view text, const LineEnd* lines, std::size_t count, std::string_view fields) {
  if (count == 0) return 0;
  if (closed_.load(std::memory_order_relaxed)) {
    countLoss(kClosed, count);
    return kClosed;
  }
  std::lock_guard guard(writers_);
  try {
    refresh();
    if (journal_ >= 0) return writeJournalLines(text, lines, count, fields);
    return writeStreamLines(text, lines, count, 0);
  } catch (const std::bad_alloc&) {
    // No room for a line break or an entry: the lines not yet out are lost.
    countLoss(ENOMEM, count);
    return ENOMEM;
  }
}

int LineWriter::write(std::string_view line, std::size_t prefixLength, std::string_view fields) {
  const LineEnd end{line.size(), prefixLength};
  return writeLines(line, &end, 1, fields);
}

void LineWriter::writeMarks(std::string_view marks) {
  std::lock_guard guard(writers_);
  refresh();
  // Kept for a descriptor that takes none: a reader that comes back gets
  // them, and one that never does costs no more than the array.
  if (pendingCount_ + marks.size() <= kMostPendingMarks) {
    std::memcpy(pendingMarks_ + pendingCount_, marks.data(), marks.size());
    pendingCount_ += marks.size();
  }
  std::size_t done = 0;
  while (done < pendingCount_) {
    const ssize_t n = writeSome(pendingMarks_ + done, pendingCount_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Full: kept for the next marks. An error no wait cures: none will
      // ever go out.
      if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) done = pendingCount_;
      break;
    }
  }
  std::memmove(pendingMarks_, pendingMarks_ + done, pendingCount_ - done);
  pendingCount_ -= done;
}

void LineWriter::flushMarks() {
  std::lock_guard guard(writers_);
  if (pendingCount_ == 0) return;
  refresh();
  Wait wait;
  std::size_t written = 0;
  writeBytes(std::string_view(pendingMarks_, pendingCount_), wait, &written);
  // What the wait could not get out is not coming: marks are not counted.
  pendingCount_ = 0;
}

bool LineWriter::toJournal() {
  std::lock_guard guard(writers_);
  refresh();
  return journal_ >= 0;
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
    } else if (first == kStopped) {
      std::snprintf(reason, size, "it was still full when the run was asked to stop");
    } else {
      // The thread-safe form; strerror_r's GNU variant may return a static text instead.
      const char* text = strerror_r(first, reason, size);
      if (text != reason) std::snprintf(reason, size, "%s", text);
    }
  }
  return lost;
}

bool writeLine(std::string_view line, std::size_t prefixLength) {
  ThreadState* state = ThreadState::current();
  if (state == nullptr) return standardError().write(line, prefixLength) == 0;
  ReportBuffer& report = state->report;
  if (report.depth > 0) {
    report.text.append(line);
    report.lines.push_back(LineEnd{report.text.size(), prefixLength});
    return true;
  }
  if (report.fields.empty()) return standardError().write(line, prefixLength) == 0;
  const std::string fields = std::move(report.fields);
  report.fields.clear();
  return standardError().write(line, prefixLength, fields) == 0;
}

void flushReport() {
  ThreadState* state = ThreadState::current();
  if (state == nullptr || state->report.lines.empty()) return;
  ReportBuffer& report = state->report;
  // Counted there when it does not go out.
  standardError().writeLines(report.text, report.lines.data(), report.lines.size(), report.fields);
  report.text.clear();
  report.lines.clear();
  report.fields.clear();
}

void addReportFields(std::string_view fields) {
  ThreadState* state = ThreadState::current();
  if (state != nullptr) state->report.fields.append(fields);
}

ReportScope::ReportScope() {
  ThreadState* state = ThreadState::current();
  counted_ = state != nullptr;
  if (counted_) ++state->report.depth;
}

ReportScope::~ReportScope() {
  if (!counted_) return;
  ThreadState* state = ThreadState::current();
  if (state == nullptr || --state->report.depth > 0) return;
  flushReport();
  // Fields for a report that logged no line have no entry to go on.
  state->report.text.clear();
  state->report.lines.clear();
  state->report.fields.clear();
}

}  // namespace vx::console

extern "C" void VxLogStandardErrorWasClosed(void) { vx::console::standardError().markClosed(); }

extern "C" uint64_t VxLogLostLines(char* reason, size_t size) {
  return vx::console::standardError().lost(reason, size);
}

extern "C" bool VxLogToJournal(void) { return vx::console::standardError().toJournal(); }

extern "C" int VxLogAddReportFields(const VxLogField* fields, size_t count) {
  if (count > 0 && fields == nullptr) return EINVAL;
  for (size_t i = 0; i < count; ++i) {
    if (fields[i].name == nullptr || !vx::system::isJournalFieldName(fields[i].name)) return EINVAL;
    if (fields[i].value == nullptr && fields[i].valueSize > 0) return EINVAL;
  }
  if (count == 0 || !VxLogToJournal()) return 0;
  try {
    std::string encoded;
    for (size_t i = 0; i < count; ++i) {
      const std::string_view value =
          fields[i].value != nullptr ? std::string_view(fields[i].value, fields[i].valueSize) : std::string_view();
      vx::system::appendJournalField(encoded, fields[i].name, value);
    }
    vx::console::addReportFields(encoded);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

namespace {

int outcomeAsErrno(int outcome) {
  if (outcome == vx::console::kStalled || outcome == vx::console::kStopped) return EAGAIN;
  return outcome == vx::console::kClosed ? EBADF : outcome;
}

}  // namespace

extern "C" int VxWriteErrorLine(const char* line, size_t size) {
  if (line == nullptr || size == 0 || line[size - 1] != '\n') return EINVAL;
  vx::ThreadState* state = vx::ThreadState::current();
  if (state != nullptr && state->report.depth > 0) {
    vx::console::writeLine(std::string_view(line, size), 0);
    return 0;
  }
  return outcomeAsErrno(vx::console::standardError().write(std::string_view(line, size), 0));
}

extern "C" int VxWriteOutputLine(const char* line, size_t size) {
  if (line == nullptr || size == 0 || line[size - 1] != '\n') return EINVAL;
  // The console lines of the report so far go first, as they were made.
  vx::console::flushReport();
  return outcomeAsErrno(vx::console::standardOutput().write(std::string_view(line, size), 0));
}

extern "C" uint64_t VxOutputLostLines(char* reason, size_t size) {
  return vx::console::standardOutput().lost(reason, size);
}
