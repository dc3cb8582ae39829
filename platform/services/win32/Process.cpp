// GetCurrentProcessId and GetSystemTime.
#include <time.h>
#include <unistd.h>

#include "win32/Windows.h"

// Answers two Windows calls from POSIX ones: the process id from getpid, and the UTC wall clock
// broken into SYSTEMTIME fields.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  // tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1.
  lpSystemTime->wYear = static_cast<WORD>(utc.tm_year + 1900);
  lpSystemTime->wMonth = static_cast<WORD>(utc.tm_mon + 1);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
  lpSystemTime->wDay = static_cast<WORD>(utc.tm_mday);
  lpSystemTime->wHour = static_cast<WORD>(utc.tm_hour);
  lpSystemTime->wMinute = static_cast<WORD>(utc.tm_min);
  lpSystemTime->wSecond = static_cast<WORD>(utc.tm_sec);
  lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
