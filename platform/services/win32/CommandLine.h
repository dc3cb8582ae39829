// The command-line conversions behind GetCommandLineW and CommandLineToArgvW,
// exposed to the platform's own tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexbase/Export.h"

namespace vx::win32 {

// UTF-8 bytes to UTF-16. Each byte that does not start a well-formed UTF-8
// sequence (overlong forms, encoded surrogates and values above U+10FFFF
// included) becomes the lone surrogate U+DC80 + byte, so no byte is lost and
// the result never passes a strict UTF-8 conversion by accident.
VX_VISIBLE_TO_TESTS std::u16string decodeArgumentBytes(std::string_view bytes);

// Quotes an argument vector into one command line that splitCommandLine
// gives back exactly. The program name (first entry) follows the Windows
// rule for it: quoted when empty or holding a space or tab, never escaped.
// NOTE: a double quote cannot stand inside the program name under that rule;
// such quotes are dropped from it (the program name is informational here,
// and every later argument still round-trips).
VX_VISIBLE_TO_TESTS std::u16string quoteCommandLine(const std::vector<std::u16string>& arguments);

// The Windows splitting rules (see CommandLineToArgvW). An empty line gives
// no entries; CommandLineToArgvW puts the executable's path there instead.
VX_VISIBLE_TO_TESTS std::vector<std::u16string> splitCommandLine(std::u16string_view line);

}  // namespace vx::win32
