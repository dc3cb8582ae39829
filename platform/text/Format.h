// The one formatting engine behind VxString's initWithFormat, the core
// library's KvStringCreateWithFormatAndArguments and VxLog. It knows no
// objects: for %@ it calls the describe function its caller passes.
// Internal to the platform.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// Strings longer than this many UTF-16 units are refused, so that every
// length, and three bytes per unit as a UTF-8 bound, fits in an int32.
constexpr std::size_t kMaxStringLength = (INT32_MAX - 1) / 3;

// Appends `format` with its directives expanded to `out`:
//   printf directives with the flags "-+ #0", width and precision (digits or
//   *), length modifiers hh h l ll z j t L, and the conversions
//   d i u o x X f F e E g G a A c p % (numbers through snprintf);
//   %@  an object (read as a pointer), written by `describe`;
//       "(null)" for a null object;
//   %s  NUL-terminated UTF-8 ("(null)" for null; U+FFFD for each ill-formed
//       sequence); %ls NUL-terminated wchar_t text;
//   %S  NUL-terminated UTF-16 (char16_t*, "(null)" for null);
//   %C, %lc  one character given by its code point.
// Width and precision of the text conversions count UTF-16 units, and a
// precision never splits a surrogate pair; for %s and %S it also bounds the
// reading, so an unterminated array is safe under a precision.
// A directive this engine does not know (%n among them) is written as it
// stands and takes no argument. The format is never read past its end.
// What a %@ description raises passes to the caller; `out` then holds a
// partial text that the caller drops.
//
// `describe` appends the text of the non-null object `object` to `out` for
// %@ and may raise; the object layer passes its own. Null writes
// "<object 0x...>".
using DescribeObject = void (*)(std::u16string& out, const void* object);
void appendFormat(std::u16string& out, std::u16string_view format, va_list arguments, DescribeObject describe);

// NUL-terminated UTF-8 as %s reads it: each ill-formed sequence as U+FFFD,
// and no further once `maxUnits` units were appended (a character that would
// pass the limit is left out).
void appendUtf8Bounded(std::u16string& out, const char* nulTerminated, std::size_t maxUnits);

}  // namespace vx
