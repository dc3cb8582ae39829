// Names that can stand for a file inside a folder and never become a path.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx {

// Letters, digits, '.', '_', '-' and the characters of `alsoAllowed`, not
// starting with '.', at most `maxBytes` long, not empty.
bool isPlainName(std::string_view name, std::string_view alsoAllowed, std::size_t maxBytes);

}  // namespace vx
