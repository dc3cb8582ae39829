// Test helper: runs the whole start-up chain over its own command line on a
// thread with a small stack, with a body that checks every argument.
//   STARTUP_CHILD_MODE=probe  exits 0 at once (the parent finds how many
//                             arguments execve accepts)
//   STARTUP_CHILD_MODE=check  runs the chain; exit 0 when the body saw the
//                             program name and then only "x", 3 when not;
//                             the chain's own failures give 2147483647 & 255.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "YSMainInternal.h"

namespace {

int32_t body(int32_t argc, char** argv) {
  if (argc < 2) return 3;
  for (int32_t i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "x") != 0) return 3;
  }
  return 0;
}

int32_t wideMain(int32_t argc, LPWSTR* argv) { return YSMainUTF8(body, argc, argv); }

void* runChain(void* result) {
  *static_cast<int32_t*>(result) = mainCommandLine(wideMain);
  return nullptr;
}

}  // namespace

int main() {
  const char* mode = std::getenv("STARTUP_CHILD_MODE");
  if (mode == nullptr || std::strcmp(mode, "probe") == 0) return 0;
  // Far smaller than the arrays that a count of this size would need if they
  // were held in a frame.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  int32_t result = -1;
  pthread_t thread;
  if (pthread_create(&thread, &attributes, runChain, &result) != 0) return 4;
  pthread_join(thread, nullptr);
  return result & 0xFF;
}
