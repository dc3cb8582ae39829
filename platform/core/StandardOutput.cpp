// Progress output on a terminal shows as it is printed: standard output is
// made unbuffered there when the platform library loads. Into a pipe or a
// file it stays buffered.
#include <unistd.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool stdoutUnbuffered = [] {
  if (isatty(STDOUT_FILENO) == 0) return false;
  setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace
