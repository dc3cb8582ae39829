// GetLastError / SetLastError and the wide string length.
#include "win32/Windows.h"

namespace {
// Each thread has its own last-error code, as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

SIZE_T wcslen16(LPCWSTR text) {
  SIZE_T length = 0;
  while (text[length] != 0) ++length;
  return length;
}
