// Standard output: progress marks, written as they are printed, and whole
// lines for a program that reads standard output (VxWriteOutputLine). Stdio's
// standard output is made unbuffered on a terminal when libvexbase loads and
// stays buffered as usual into a pipe or a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexbase/Export.h"

namespace vx {

// Writes a progress mark (no line break) to standard output at once, with
// write(2) on a terminal, a pipe or a file alike, never waiting: marks that a
// full standard output does not take now are kept (a few kilobytes at most)
// and go out before the next mark. It remembers, when standard output is a terminal, that
// the line there now ends in marks. The console log then ends that line
// before its own first line when standard error writes to the same terminal,
// so that a report starts at the left edge. Into a pipe or a file nothing is
// added anywhere.
VX_EXPORT void writeProgressMark(const char* mark);

// Writes the marks a full standard output kept, waiting for room as a line
// of VxWriteOutputLine does (bounded alike; a stop ends the wait), and ends
// a line of progress marks where a person reads it: when standard output
// is a terminal and its line ends in marks, writes one line break to it, so
// that what comes next (the shell's prompt) starts on a line of its own. Into
// a pipe, a file or a closed descriptor it writes nothing, so the output stays
// the marks alone for the scripts that count them; nor when the console log
// has already ended the line and no mark came after. Written as the marks
// are.
VX_EXPORT void endProgressLine();

}  // namespace vx

extern "C" {
// Writes one finished line (`size` bytes, the last of them '\n') to standard
// output with write(2), as the console log writes its lines to standard
// error (VxLog.h): with one write where the descriptor takes it whole, never
// interleaved with another thread's line, so each line is flushed when the
// call returns. A full standard output (a pipe, terminal or socket whose
// reader is behind, blocking or not) delays the line until it takes it; 30
// seconds in which it takes nothing give the line up, and after that lines
// that find it still full are given up at once until one goes out again; a
// termination signal ends the wait at once (VxLog.h). The lines logged to
// standard error so far in the report being gathered on this thread are
// written first. When standard output is the journal's stream
// (JOURNAL_STREAM), each line is one entry on the journal's native socket
// instead, its MESSAGE the line without its line break, PRIORITY=6,
// SYSLOG_IDENTIFIER the program name. Gives 0 when the line went out whole;
// otherwise the line is counted for VxOutputLostLines and the result says
// why: EAGAIN when standard output stayed full (or was still full at a
// stop), else the errno value of an
// error that no wait cures (EPIPE, EBADF, ENOSPC, EIO...). EINVAL, and
// nothing written or counted, for a line that does not end with '\n'.
// Lines written this way do not go through stdio: a program that also
// prints to standard output with stdio mixes the two at its own risk.
VX_EXPORT int VxWriteOutputLine(const char* line, size_t size);
// The lines VxWriteOutputLine could not write since the process started;
// `reason`, when not null, gets why the first one was lost as a
// NUL-terminated text cut to `size` bytes, empty when none was.
VX_EXPORT uint64_t VxOutputLostLines(char* reason, size_t size);
}
