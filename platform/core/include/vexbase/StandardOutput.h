// Standard output as the platform sets it up when libvexbase loads:
// unbuffered on a terminal, so progress marks show as they are printed, and
// buffered as usual into a pipe or a file.
#pragma once

#include "vexbase/Export.h"

namespace vx {

// Writes a progress mark (no line break) to standard output through stdio,
// without a flush, and remembers, when standard output is a terminal, that
// the line there now ends in marks. The console log then ends that line
// before its own first line when standard error writes to the same terminal,
// so that a report starts at the left edge. Into a pipe or a file nothing is
// added anywhere.
VX_EXPORT void writeProgressMark(const char* mark);

// Ends a line of progress marks where a person reads it: when standard output
// is a terminal and its line ends in marks, writes one line break to it, so
// that what comes next (the shell's prompt) starts on a line of its own. Into
// a pipe, a file or a closed descriptor it writes nothing, so the output stays
// the marks alone for the scripts that count them; nor when the console log
// has already ended the line and no mark came after. Goes through stdio,
// after what was printed before.
VX_EXPORT void endProgressLine();

}  // namespace vx
