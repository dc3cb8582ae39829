// GetLastError / SetLastError, the words behind the last error, and the wide
// string length.
#include "services/win32/Error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "services/runloop/ThreadServices.h"
#include "services/win32/CommandLine.h"
#include "text/LogLine.h"

namespace {

// Each thread has its own last-error code, as on Windows, in its record
// (services/runloop/ThreadServices.h). After the thread's teardown a late
// caller's code is kept here, for the whole process; its words are not.
std::atomic<DWORD> lateLastError{ERROR_SUCCESS};

}  // namespace

namespace vx::win32 {

DWORD errorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::string_view errnoText(int error) {
  // The text itself, not its translation: the words go into reports that
  // name the file and the system's reason, as dlerror gives them.
  const char* text = strerrordesc_np(error);
  return text != nullptr ? std::string_view(text) : std::string_view("unknown error");
}

void setLastErrorWithDetail(DWORD code, std::string_view detail) {
  SetLastError(code);
  vx::ServicesThreadState* services = vx::servicesThreadState();
  if (services == nullptr) return;
  std::string line;
  vx::log::appendEscaped(line, decodeArgumentBytes(detail));
  services->lastErrorDetail = std::move(line);
}

}  // namespace vx::win32

DWORD GetLastError() {
  if (vx::ServicesThreadState* services = vx::servicesThreadState()) return services->lastError;
  return lateLastError.load(std::memory_order_relaxed);
}

void SetLastError(DWORD dwErrCode) {
  if (vx::ServicesThreadState* services = vx::servicesThreadState()) {
    services->lastError = dwErrCode;
    services->lastErrorDetail.clear();
    return;
  }
  lateLastError.store(dwErrCode, std::memory_order_relaxed);
}

SIZE_T VxGetLastErrorDetail(char* text, SIZE_T size) {
  vx::ServicesThreadState* services = vx::servicesThreadState();
  const std::string empty;
  const std::string& detail = services != nullptr ? services->lastErrorDetail : empty;
  if (text != nullptr && size > 0) {
    SIZE_T kept = detail.size() < size ? detail.size() : size - 1;
    // Cut at a character boundary: never inside a UTF-8 sequence.
    if (kept < detail.size()) {
      while (kept > 0 && (static_cast<unsigned char>(detail[kept]) & 0xC0) == 0x80) --kept;
    }
    std::memcpy(text, detail.data(), kept);
    text[kept] = '\0';
  }
  return detail.size();
}

SIZE_T wcslen16(LPCWSTR text) {
  SIZE_T length = 0;
  while (text[length] != 0) ++length;
  return length;
}
