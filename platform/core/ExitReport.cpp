// A test aid of the test build of the platform (VX_TEST_SEAMS) only: with
// VEXBASE_REPORT_LIVE_OBJECTS=1 in the environment, the process writes
// "vexbase: N live objects at exit" to standard error when the platform
// library is unloaded, so whole-tool runs on a layout with that library can
// prove that everything made by alloc was released. The library that ships
// has none of it. The count is a plain atomic: reading it needs nothing that
// earlier destructors may already have torn down.
#if VX_TEST_SEAMS

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexbase/VxObject.h"

namespace {

__attribute__((destructor)) void reportLiveObjectsAtExit() {
  const char* wanted = std::getenv("VEXBASE_REPORT_LIVE_OBJECTS");
  if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "vexbase: %lld live objects at exit\n",
                              static_cast<long long>(vx::liveObjectCount()));
  if (n > 0) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
  }
}

}  // namespace

#endif  // VX_TEST_SEAMS
