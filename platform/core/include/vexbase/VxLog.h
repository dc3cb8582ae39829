#pragma once

#include <cstdarg>

#include "vexbase/Export.h"

class VxString;

// The console log: one line on standard error per call, written with one
// write(2): "2026-12-22 15:48:11.123 PROGRAM[PID:TID] MESSAGE". Control
// characters in the message are escaped (\n, \r, \t, \xHH), so one call is
// always exactly one line. Formatting as VxString's initWithFormat:; what a
// %@ description raises passes to the caller and nothing is written. A null
// format writes a line with an empty message.
VX_EXPORT void VxLog(VxString* format, ...);
VX_EXPORT void VxLogv(VxString* format, va_list arguments);
