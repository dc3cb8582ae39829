/*
 * Reads the link /proc/self/exe into a malloc block that doubles until the path fits.
 */
#include "system/ExecutablePath.h"

#include <unistd.h>

namespace vx::system {

char* copyExecutablePath() {
  std::size_t size = 256;
  for (;;) {
    auto* path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) return nullptr;
    const ssize_t got = ::readlink("/proc/self/exe", path, size);
    // readlink cuts a long path without an error and adds no NUL, so a full buffer counts as cut:
    // 256 bytes hold at most 255.
    if (got > 0 && static_cast<std::size_t>(got) < size) {
      path[got] = '\0';
      return path;
    }
    std::free(path);
    // Filled the buffer: the path may be longer.
    if (got <= 0) return nullptr;
    size *= 2;
  }
}

}  // namespace vx::system
