// Writing to a file descriptor.
#pragma once

#include <string_view>

namespace vx::system {

// Writes all of `bytes`, retrying short writes and EINTR; false when the
// descriptor refused the rest (closed, full, broken).
bool writeAll(int fd, std::string_view bytes);

}  // namespace vx::system
