#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vexbase/Export.h"

class VxString;

// The console log: one line on standard error per call, written with one
// write(2): "2026-12-22 15:48:11.123 PROGRAM[PID:TID] MESSAGE". Control
// characters in the message are escaped (\n, \r, \t, \xHH), so one call is
// always exactly one line. Formatting as VxString's initWithFormat:; what a
// %@ description raises passes to the caller and nothing is written. A null
// format writes a line with an empty message.
//
// A full standard error (non-blocking, its reader behind) delays the line
// until the descriptor takes it, as a blocking one would; 30 seconds in which
// it takes nothing give the line up, and after that lines that find it still
// full are given up at once until one goes out again, so a reader that stays
// away costs one wait, not one per line. Lines that cannot be written are
// counted for VxLogLostLines.
VX_EXPORT void VxLog(VxString* format, ...);
VX_EXPORT void VxLogv(VxString* format, va_list arguments);

extern "C" {
// The lines for standard error (the console log's, and the system log's
// when no log daemon took a message) that could not be written since the
// process started: standard error failed with an error no wait cures, took
// nothing for 30 seconds, or was closed. For the host, which reports them at
// exit. `reason`, when not null, gets why the first one was lost as a
// NUL-terminated text cut to `size` bytes ("Broken pipe", "it took nothing
// for 30 seconds", "standard error was closed"); empty when none was.
VX_EXPORT uint64_t VxLogLostLines(char* reason, size_t size);

// Tells the console log that the process was started with standard error
// closed (the program has put /dev/null on descriptor 2 so that nothing
// else takes it): from then on every line for standard error is counted as
// lost, with the reason "standard error was closed", and none is written.
// For the host, before the run.
VX_EXPORT void VxLogStandardErrorWasClosed(void);
}
