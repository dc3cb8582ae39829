// Progress output on a terminal shows as it is printed: standard output is
// made unbuffered there when the platform library loads. Into a pipe or a
// file it stays buffered.
#include "vexbase/StandardOutput.h"

#include <unistd.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool stdoutUnbuffered = [] {
  if (isatty(STDOUT_FILENO) == 0) return false;
  setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace

namespace vx {

void endProgressLine() {
  // Asked now rather than at load: the descriptor may have changed since.
  if (isatty(STDOUT_FILENO) == 0) return;
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vx
