// YSLog: writers that put finished or formatted texts into the system log
// (Murrin, facility "YSLog", level 5), and the process log level read from
// the preference "ShouldLog".
//
// Every call writes one message (or none for an empty core-string result);
// the writers keep no state and do not consult the log level. Called from
// the tool's one thread.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "vexbase/Kovex.h"
#include "vexbase/VxString.h"

// Writes one NUL-terminated UTF-8 text as one message; percent signs are
// written literally. A null text writes nothing.
void YSL_LogCString(const char* text);

// Formats with VxString's directives (%@ an object) and writes the result.
// Never raises: any failure inside, platform or native, is written as the one
// message "YSL_LogVx failed" instead.
void YSL_LogVx(VxString* format, ...);

// Formats with the core library's directives and writes the result; an empty
// result writes nothing. Has no guard: what the formatter raises reaches the
// caller.
void YSL_LogKv(KvStringRef format, ...);
void YSL_LogKvArguments(KvStringRef format, va_list arguments);
void YSL_LogKvString(KvStringRef string);

// The process log level: 0 none, 1 error, 2 warning, 3 debug. Settled on the
// first call from "ShouldLog" in the main bundle identifier's domain, then in
// the program name's, else 0; later calls return the settled value.
int32_t YSL_LogLevel();
// Stores `level` unchanged; 999 makes the next YSL_LogLevel look it up again.
void YSL_SetLogLevel(int32_t level);
