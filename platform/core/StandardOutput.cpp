// Progress marks go out as they are printed, on a terminal, into a pipe or a
// file alike, with write(2) rather than stdio's buffer: a reader sees them as
// they come, and none is left in a buffer when a signal ends the process.
// For other stdio output, standard output is made unbuffered on a terminal
// when the platform library loads.
#include "vexbase/StandardOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/ConsoleLine.h"

namespace {

[[maybe_unused]] const bool stdoutUnbuffered = [] {
  if (isatty(STDOUT_FILENO) == 0) return false;
  setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}();

// Standard output is a terminal and a mark was the last thing written to its
// line: the line is open.
std::atomic<bool> marksLineOpen{false};

// Whether standard output and standard error write to the same terminal.
bool sameTerminal() {
  struct stat out {};
  struct stat err {};
  if (isatty(STDOUT_FILENO) == 0 || fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}

}  // namespace

namespace vx {

void writeProgressMark(const char* mark) {
  if (mark == nullptr) return;
  console::standardOutput().writeMarks(mark);
  // Asked at every mark: the descriptor may have changed since the last.
  marksLineOpen.store(isatty(STDOUT_FILENO) != 0, std::memory_order_relaxed);
}

void endProgressLine() {
  // Marks a full standard output kept get their wait now.
  console::standardOutput().flushMarks();
  // Asked now rather than at load: the descriptor may have changed since.
  if (isatty(STDOUT_FILENO) == 0) return;
  if (!marksLineOpen.exchange(false, std::memory_order_relaxed)) return;
  console::standardOutput().writeMarks("\n");
}

}  // namespace vx

namespace vx::console {

bool takeOpenProgressLine() {
  // The common case, a line with no marks before it, costs one load.
  if (!marksLineOpen.load(std::memory_order_relaxed)) return false;
  if (!sameTerminal()) return false;
  return marksLineOpen.exchange(false, std::memory_order_relaxed);
}

}  // namespace vx::console
