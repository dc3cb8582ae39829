#include "system/ExecutablePath.h"

#include <unistd.h>

namespace vx::system {

std::string executablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
    if (got <= 0) return {};
    if (static_cast<std::size_t>(got) < path.size()) {
      path.resize(static_cast<std::size_t>(got));
      return path;
    }
    // Filled the buffer: the path may be longer.
    path.resize(path.size() * 2);
  }
}

}  // namespace vx::system
