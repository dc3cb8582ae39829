// Where the running program is.
#pragma once

#include <string>

namespace vx::system {

// The path of the running executable with symbolic links resolved (from
// /proc/self/exe, however long); empty when it cannot be read.
std::string executablePath();

}  // namespace vx::system
