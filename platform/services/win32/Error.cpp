// GetLastError / SetLastError and the wide string length.
#include <atomic>

#include "services/runloop/ThreadServices.h"
#include "win32/Windows.h"

namespace {

// Each thread has its own last-error code, as on Windows, in its record
// (services/runloop/ThreadServices.h). After the thread's teardown a late
// caller's code is kept here, for the whole process.
std::atomic<DWORD> lateLastError{ERROR_SUCCESS};

}  // namespace

DWORD GetLastError() {
  if (vx::ServicesThreadState* services = vx::servicesThreadState()) return services->lastError;
  return lateLastError.load(std::memory_order_relaxed);
}

void SetLastError(DWORD dwErrCode) {
  if (vx::ServicesThreadState* services = vx::servicesThreadState()) {
    services->lastError = dwErrCode;
    return;
  }
  lateLastError.store(dwErrCode, std::memory_order_relaxed);
}

SIZE_T wcslen16(LPCWSTR text) {
  SIZE_T length = 0;
  while (text[length] != 0) ++length;
  return length;
}
