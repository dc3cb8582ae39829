// Ways of making strings that the platform's own code shares.
#pragma once

#include <cstddef>
#include <string_view>

class VxString;

namespace vx {
// An owned string over a copy of `text`; null when it is too long.
VxString* createString(std::u16string_view text);
// An owned string from UTF-8 bytes (NULs included); null for bytes that are
// not UTF-8.
VxString* createStringFromUTF8(const char* bytes, std::size_t size);
}  // namespace vx
