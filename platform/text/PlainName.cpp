/*
 * Checks length and first byte, then stops at the first byte outside the allowed set.
 */
#include "text/PlainName.h"

namespace vx {

bool isPlainName(std::string_view name, std::string_view alsoAllowed, std::size_t maxBytes) {
  // The empty test must precede front(); refusing a leading '.' also excludes "." and "..".
  if (name.empty() || name.size() > maxBytes || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || alsoAllowed.find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

}  // namespace vx
