// Writing outside text so that it stays on one line and cannot drive a
// terminal: the one escaping of the platform and of the tool's programs.
// Every C0 control, DEL and every C1 control is written as \xHH (its code
// point in two hexadecimal digits); LF, CR and TAB as \n \r \t where the
// rules name them; everything else, backslash included, as it is. Where the
// text is not UTF-8, each byte that is no part of a character is kept or
// written as \xHH, as the rules say.
//
// Each writer keeps the rules its readers know (the console log's, a usage
// error's): Rules says which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::escape {

struct Rules {
  // LF, CR and TAB as \n \r \t; else as \xHH like the other controls.
  bool namesLineBreaks;
  // \x1B rather than \x1b.
  bool upperCaseHex;
  // A byte that is no part of a UTF-8 character as \xHH; else as it is.
  bool escapesIllFormed;
};

// Appends the escape of c and returns true when c is a control (C0, DEL,
// C1); returns false, with nothing written, for any other code point, which
// the caller writes as it is.
bool appendControl(std::string& out, char32_t c, Rules rules);

// Appends `text`, UTF-8 or not, escaped by `rules`. Stops before a character
// (or a byte that is no part of one) once `out` holds more than `most`
// bytes, and returns false when it stopped so: `out` then ends with a whole
// character or escape, at most 4 bytes past `most`. Reads no further than it
// writes, so a long text costs no more than what is kept of it.
bool appendText(std::string& out, std::string_view text, Rules rules, std::size_t most = SIZE_MAX);

}  // namespace vx::escape
