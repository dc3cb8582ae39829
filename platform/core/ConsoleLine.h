// Whole lines to standard error and standard output, private to the platform:
// one writer per descriptor, so that the console log, the system log's
// fallback and the lines a program writes to standard output all wait for a
// full descriptor the same way and all count what was lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace vx::console {

// How long a descriptor may take nothing before the line that waits on it
// is given up. Until a line goes out whole again, a line that finds it still
// full is given up at once: a reader that stays away costs one such wait,
// not one per line.
constexpr double kStallSeconds = 30.0;

// What write() gives for a line given up on a descriptor that stayed full,
// and for one not written because the process was started without the
// descriptor (markClosed).
constexpr int kStalled = -1;
constexpr int kClosed = -2;

class LineWriter {
 public:
  // `endsProgressLine`: the descriptor is standard error, before whose lines
  // an open line of progress marks on a shared terminal is ended.
  // `name` says the descriptor in a loss's reason ("standard error").
  constexpr LineWriter(int fd, const char* name, bool endsProgressLine)
      : fd_(fd), name_(name), endsProgressLine_(endsProgressLine) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes one finished line (ending with '\n'): with one write where the
  // descriptor takes it whole, and never interleaved with the line of
  // another thread of the process. A line that an earlier loss cut short is
  // ended first, in the same write. A full descriptor is waited for on the
  // platform clock, as a blocking one would be, up to kStallSeconds without
  // progress. Gives 0 when the line went out whole; otherwise it is counted
  // for lost() and the result says why: kStalled, kClosed, or the errno
  // value of an error no wait cures.
  //
  // NOTE: The wait runs under the writer's lock. A test clock's scheduled
  // actions that run inside it must not write to the same descriptor.
  int write(std::string_view line);

  // The lines lost since the process started; `reason`, when not null, gets
  // why the first one was lost as a NUL-terminated text cut to `size` bytes
  // ("Broken pipe", "it took nothing for 30 seconds"), empty when none was.
  uint64_t lost(char* reason, std::size_t size) const;

  // The process was started without this descriptor: its number holds
  // something else now (/dev/null), and from here on every line counts as
  // lost ("standard error was closed") without being written.
  void markClosed();

 private:
  void countLoss(int reason);

  const int fd_;
  const char* const name_;
  const bool endsProgressLine_;
  // Held for the whole of a line, so that a line that goes out in pieces (a
  // full pipe, a line longer than PIPE_BUF) is not cut by another thread's.
  std::mutex writers_;
  // Guarded by writers_: a line was given up on a full descriptor, and none
  // has gone out whole since.
  bool stalled_ = false;
  // Guarded by writers_: the last line given up had gone out in part, so the
  // reader's last line is unfinished; the next line that goes out ends it.
  bool torn_ = false;
  std::atomic<uint64_t> lostLines_{0};
  std::atomic<int> firstLoss_{0};
  std::atomic<bool> closed_{false};
};

// Standard error: the console log's and the system log's fallback. On a
// terminal that standard output shares, a line of progress marks before a
// line is ended first, in the same write, so that the line starts at the
// left edge.
LineWriter& standardError();
// Standard output, for whole lines a program writes there
// (VxWriteOutputLine).
LineWriter& standardOutput();

// A line to standard error; false when it did not go out whole.
inline bool writeLine(std::string_view line) { return standardError().write(line) == 0; }

// True when standard output's terminal holds an open line of progress marks
// (vx::writeProgressMark) and standard error writes to that same terminal;
// the line then counts as ended, for the caller to write the line break.
// Defined beside the marks (StandardOutput.cpp).
bool takeOpenProgressLine();

}  // namespace vx::console
