// The Windows calls the start-up shim uses, written for Linux. Wide text is
// UTF-16 (char16_t). See the README for how each maps onto Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexbase/Export.h"

using BOOL = int;
using DWORD = uint32_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCSTR = const char*;
using PVOID = void*;
using HANDLE = void*;
using HLOCAL = void*;
using HMODULE = struct HINSTANCE__*;
using FARPROC = void*;

enum HEAP_INFORMATION_CLASS : int {
  HeapCompatibilityInformation = 0,
  HeapEnableTerminationOnCorruption = 1,
};

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// The process's command line, quoted so that CommandLineToArgvW gives the
// arguments back exactly. Bytes that are not UTF-8 become lone surrogates
// (U+DC80 + byte). Owned by the process; null on failure.
VX_EXPORT LPWSTR GetCommandLineW();
// Splits with the Windows rules; one block with the pointers and the text,
// freed with LocalFree. Null on failure (GetLastError tells why).
VX_EXPORT LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
// Frees a block from CommandLineToArgvW; gives null on success.
VX_EXPORT HLOCAL LocalFree(HLOCAL hMem);
VX_EXPORT HANDLE GetProcessHeap();
VX_EXPORT BOOL HeapSetInformation(HANDLE HeapHandle, HEAP_INFORMATION_CLASS HeapInformationClass, PVOID HeapInformation,
                        SIZE_T HeapInformationLength);
// Loads lib<NAME>.so from the platform's library folder, else through the
// system's library search path; null with ERROR_MOD_NOT_FOUND when neither has it.
// "Corvane" must also export every engine value (corvane/Corvane.h): a library
// that does not is unloaded again, and the call gives null with
// ERROR_PROC_NOT_FOUND.
VX_EXPORT HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// A library already loaded by LoadLibraryA, without loading it; null if not.
VX_EXPORT HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The address of an exported function or data symbol; null if none.
VX_EXPORT FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Per thread.
VX_EXPORT DWORD GetLastError();
VX_EXPORT void SetLastError(DWORD dwErrCode);
// The number of UTF-16 code units before the terminating NUL.
VX_EXPORT SIZE_T wcslen16(LPCWSTR text);

// The process and the wall clock.
using WORD = uint16_t;
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 (Sunday) to 6
  WORD wDay;        // 1 to 31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
// The calling process's id (getpid).
VX_EXPORT DWORD GetCurrentProcessId();
// The wall-clock time now, in UTC (CLOCK_REALTIME), to the millisecond.
VX_EXPORT void GetSystemTime(LPSYSTEMTIME lpSystemTime);
