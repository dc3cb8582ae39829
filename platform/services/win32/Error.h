// The last error's two parts inside the platform: the Win32 code and the
// words behind it (see VxGetLastErrorDetail in win32/Windows.h).
#pragma once

#include <string_view>

#include "win32/Windows.h"

namespace vx::win32 {

// The Win32 code for the errno of a failed system call: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED,
// ERROR_NOT_ENOUGH_MEMORY where one fits, else ERROR_INVALID_FUNCTION.
DWORD errorFromErrno(int error);

// The system's text for an errno value ("Permission denied"), whatever the
// locale.
std::string_view errnoText(int error);

// Sets the calling thread's last error to `code` with `detail` as its words
// (made one line: control characters escaped as the console log writes
// them, bytes that are not UTF-8 as U+FFFD).
void setLastErrorWithDetail(DWORD code, std::string_view detail);

}  // namespace vx::win32
