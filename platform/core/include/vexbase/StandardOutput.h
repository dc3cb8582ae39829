// Standard output as the platform sets it up when libvexbase loads:
// unbuffered on a terminal, so progress marks show as they are printed, and
// buffered as usual into a pipe or a file. Beside the marks, whole lines for
// a program that reads standard output (VxWriteOutputLine).
#pragma once

#include <cstddef>
#include <cstdint>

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

extern "C" {
// Writes one finished line (`size` bytes, the last of them '\n') to standard
// output with write(2), as the console log writes its lines to standard
// error (VxLog.h): with one write where the descriptor takes it whole, never
// interleaved with another thread's line, so each line is flushed when the
// call returns. A full standard output (non-blocking, its reader behind)
// delays the line until it takes it; 30 seconds in which it takes nothing
// give the line up, and after that lines that find it still full are given
// up at once until one goes out again. Gives 0 when the line went out whole;
// otherwise the line is counted for VxOutputLostLines and the result says
// why: EAGAIN when standard output stayed full, else the errno value of an
// error that no wait cures (EPIPE, EBADF, ENOSPC, EIO...). EINVAL, and
// nothing written or counted, for a line that does not end with '\n'.
// Lines written this way do not go through stdio: a program that also
// prints to standard output with stdio (writeProgressMark) mixes the two at
// its own risk.
VX_EXPORT int VxWriteOutputLine(const char* line, size_t size);
// The lines VxWriteOutputLine could not write since the process started;
// `reason`, when not null, gets why the first one was lost as a
// NUL-terminated text cut to `size` bytes, empty when none was.
VX_EXPORT uint64_t VxOutputLostLines(char* reason, size_t size);
}
