// Ways of making strings that the platform's own code shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vexbase/Export.h"
#include "vexbase/Ref.h"

class VxString;

namespace vx {
// An owned string over a copy of `text`; null when it is too long.
VxString* createString(std::u16string_view text);
// A new string formatted as initWithFormat does; raises what it raises.
RefPtr<VxString> formatted(VxString* format, ...);
// An owned string from UTF-8 bytes (NULs included); null for bytes that are
// not UTF-8.
VxString* createStringFromUTF8(const char* bytes, std::size_t size);
// The shortest decimal text that reads back as `value` (std::to_chars's form
// with no format given), NUL-terminated in `out`; a real number's
// description.
VX_VISIBLE_TO_TESTS void shortestDecimal(double value, char* out, std::size_t size);
// What %@ writes for the non-null object `object` (the formatting engine's
// describe function): a string's own characters, any other object's
// description, which may raise.
void describeForFormat(std::u16string& out, const void* object);
}  // namespace vx
