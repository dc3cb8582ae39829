// Standard output as the platform sets it up when libvexbase loads:
// unbuffered on a terminal, so progress marks show as they are printed, and
// buffered as usual into a pipe or a file.
#pragma once

#include "vexbase/Export.h"

namespace vx {

// Ends a line of progress marks where a person reads it: when standard output
// is a terminal, writes one line break to it, so that what comes next (the
// shell's prompt) starts on a line of its own. Into a pipe, a file or a closed
// descriptor it writes nothing, so the output stays the marks alone for the
// scripts that count them. Goes through stdio, after what was printed before.
VX_EXPORT void endProgressLine();

}  // namespace vx
