// Whole lines to standard error and standard output, private to the platform:
// one writer per descriptor, so that the console log, the system log's
// fallback and the lines a program writes to standard output all wait for a
// full descriptor the same way and all count what was lost.
//
// Every wait is bounded, whatever the descriptor is: a pipe or FIFO is
// written only as far as poll says it has room (a piece of at most PIPE_BUF
// bytes at a time), a terminal through a non-blocking description of its
// own, a socket with MSG_DONTWAIT; so a blocking descriptor that nobody reads
// holds a line no longer than a non-blocking one. A stop (core/StopRequest.h)
// ends every wait at once and leaves the outputs kGraceSeconds in all.
//
// Where the descriptor is the journal's stream (JOURNAL_STREAM names it),
// each line goes to the journal's native socket instead, as one entry: its
// MESSAGE the line without the console prefix, PRIORITY=6, SYSLOG_IDENTIFIER
// the program name, and the fields the caller added.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "vexbase/Export.h"

namespace vx::console {

// How long a descriptor may take nothing before the line that waits on it
// is given up. Until a line goes out whole again, a line that finds it still
// full is given up at once: a reader that stays away costs one such wait,
// not one per line.
constexpr double kStallSeconds = 30.0;

// What write() gives for a line given up on a descriptor that stayed full,
// for one not written because the process was started without the
// descriptor (markClosed), and for one still waiting when the run was asked
// to stop.
constexpr int kStalled = -1;
constexpr int kClosed = -2;
constexpr int kStopped = -3;

// Where a line ends in a buffer of lines, and how many of its first bytes
// are the console prefix, which an entry of the journal leaves out.
struct LineEnd {
  std::size_t end;
  std::size_t prefixLength;
};

class LineWriter {
 public:
  // `endsProgressLine`: the descriptor is standard error, before whose lines
  // an open line of progress marks on a shared terminal is ended.
  // `name` says the descriptor in a loss's reason ("standard error").
  constexpr LineWriter(int fd, const char* name, bool endsProgressLine)
      : fd_(fd), name_(name), endsProgressLine_(endsProgressLine) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes one finished line (ending with '\n') whose first `prefixLength`
  // bytes are the console prefix: with one write where the descriptor takes
  // it whole, and never interleaved with the line of another thread of the
  // process. A line that an earlier loss cut short is ended first, in the
  // same write. A full descriptor is waited for on the platform clock up to
  // kStallSeconds without progress, and no longer than a stop allows. Gives
  // 0 when the line went out whole; otherwise it is counted for lost() and
  // the result says why: kStalled, kClosed, kStopped, or the errno value of
  // an error no wait cures. `fields`: journal fields (encoded) for the
  // line's entry when the descriptor is the journal's stream.
  //
  // NOTE: The wait runs under the writer's lock. A test clock's scheduled
  // actions that run inside it must not write to the same descriptor.
  int write(std::string_view line, std::size_t prefixLength, std::string_view fields = {});

  // Writes the lines of `text` (`count` of them, ends in `lines`) as
  // write() writes one, in as few writes as hold whole lines: all at once,
  // or into a pipe pieces of whole lines of at most PIPE_BUF bytes, so that
  // no other writer of the pipe can come between the bytes of a line. Into
  // the journal, one entry per line, `fields` on the first. Each line that
  // does not go out whole is counted; gives 0 when all went out, else the
  // reason for the first that did not.
  int writeLines(std::string_view text, const LineEnd* lines, std::size_t count, std::string_view fields);

  // Writes progress marks without waiting: what the descriptor does not
  // take now is kept (up to a few kilobytes) and goes out before the next
  // marks. Marks are not lines: one that cannot be written is not counted.
  // Into the journal's stream they go to the stream itself.
  void writeMarks(std::string_view marks);
  // Writes the marks kept, waiting for room as a line does (the stall
  // bound, a stop); what does not go out then is dropped.
  void flushMarks();

  // True when lines go to the journal's native socket (the descriptor is
  // the journal's stream and its socket could be reached).
  bool toJournal();

  // The lines lost since the process started; `reason`, when not null, gets
  // why the first one was lost as a NUL-terminated text cut to `size` bytes
  // ("Broken pipe", "it took nothing for 30 seconds"), empty when none was.
  uint64_t lost(char* reason, std::size_t size) const;

  // The process was started without this descriptor: its number holds
  // something else now (/dev/null), and from here on every line counts as
  // lost ("standard error was closed") without being written.
  void markClosed();

  // How a descriptor is written without blocking: see the file's comment.
  enum class Kind : uint8_t { Unknown, Direct, Polled, Reopened, Socket };

 private:
  struct Wait;
  void countLoss(int reason, uint64_t lines = 1);
  // Learns what fd_ is now (under writers_), when it changed since the last
  // look: how to write it, and whether it is the journal's stream.
  void refresh();
  // One attempt on the stream, never blocking: bytes taken, or -1 (errno).
  ssize_t writeSome(const char* data, std::size_t size);
  // The bytes on the stream, waiting as a line may; 0 or the loss's reason.
  // `written` gets what went out.
  int writeBytes(std::string_view bytes, Wait& wait, std::size_t* written);
  // One entry to the journal, waiting as a line may; 0 or the reason.
  int sendEntry(std::string_view entry, Wait& wait);
  // From `start`, the offset in `text` where the first of `lines` begins.
  int writeStreamLines(std::string_view text, const LineEnd* lines, std::size_t count, std::size_t start);
  int writeJournalLines(std::string_view text, const LineEnd* lines, std::size_t count, std::string_view fields);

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
  // Guarded by writers_: what fd_ was at the last look, and how to write it.
  Kind kind_ = Kind::Unknown;
  int target_ = -1;   // the descriptor written: fd_, or a non-blocking description of a terminal
  int journal_ = -1;  // the journal's native socket, when fd_ is its stream
  dev_t device_ = 0;
  ino_t inode_ = 0;
  dev_t rdev_ = 0;
  mode_t mode_ = 0;
  // Guarded by writers_: marks the descriptor has not taken yet, up to
  // kMostPendingMarks of them (a plain array: the writers are constinit).
  static constexpr std::size_t kMostPendingMarks = 4096;
  char pendingMarks_[kMostPendingMarks] = {};
  std::size_t pendingCount_ = 0;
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
// (VxWriteOutputLine), and the progress marks.
LineWriter& standardOutput();

// A console line to standard error (`prefixLength` bytes of it the console
// prefix): inside a report (ReportScope) on this thread it is kept for the
// report's one write at its end; otherwise written now, with the journal
// fields added for the next line. False when it did not go out whole.
bool writeLine(std::string_view line, std::size_t prefixLength);

// The lines logged on the calling thread while one notification is handled:
// kept from the scope's start and written to standard error at its end, in
// one write of whole lines (each line with its own time stamp). Scopes nest;
// the outermost writes. What a handler raises still passes the scope's end,
// so what it logged is written.
class VX_VISIBLE_TO_TESTS ReportScope {
 public:
  ReportScope();
  ~ReportScope();
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;

 private:
  bool counted_;
};

// Writes what the calling thread's report holds so far, now: before a line
// to standard output, so that a reader of both on one descriptor sees them in
// the order they were made.
void flushReport();

// Adds journal fields (encoded) to the first entry of the report gathered
// on this thread, or outside a report to the next line logged on it.
void addReportFields(std::string_view fields);

// True when standard output's terminal holds an open line of progress marks
// (vx::writeProgressMark) and standard error writes to that same terminal;
// the line then counts as ended, for the caller to write the line break.
// Defined beside the marks (StandardOutput.cpp).
bool takeOpenProgressLine();

}  // namespace vx::console
