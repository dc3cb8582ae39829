// Where the running program is.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

namespace vx::system {

// The path of the running executable with symbolic links resolved (from
// /proc/self/exe, however long), NUL-terminated in a malloc block that the
// caller frees; null when it cannot be read. Plain C memory, so that the
// launcher can use it without the C++ library's strings.
char* copyExecutablePath();

// The same as a string; empty when it cannot be read.
inline std::string executablePath() {
  std::unique_ptr<char, decltype(&std::free)> path(copyExecutablePath(), &std::free);
  return path ? std::string(path.get()) : std::string();
}

}  // namespace vx::system
