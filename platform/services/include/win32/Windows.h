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
using LPSTR = char*;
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
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// The process's command line, quoted so that CommandLineToArgvW gives the
// arguments back exactly. Bytes that are not UTF-8 become lone surrogates
// (U+DC80 + byte). Owned by the process; null on failure, with the file it
// read and the system's reason as the last error's detail.
VX_EXPORT LPWSTR GetCommandLineW();
// Splits with the Windows rules; one block with the pointers and the text,
// freed with LocalFree. Null on failure (GetLastError tells why).
VX_EXPORT LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
// Frees a block from CommandLineToArgvW; gives null on success.
VX_EXPORT HLOCAL LocalFree(HLOCAL hMem);
VX_EXPORT HANDLE GetProcessHeap();
VX_EXPORT BOOL HeapSetInformation(HANDLE HeapHandle, HEAP_INFORMATION_CLASS HeapInformationClass, PVOID HeapInformation,
                        SIZE_T HeapInformationLength);
// Loads lib<NAME>.so: from the platform's library folder, else from the
// first folder of the loader's search path (LD_LIBRARY_PATH, the system's
// folders) that holds it, else as the loader's cache finds it. As on
// Windows, the first file found is the one taken: a file there that is no
// library for this machine is refused, not passed over. Null on failure,
// with the last error (ERROR_MOD_NOT_FOUND: found nowhere, or a library it
// needs is found nowhere; ERROR_BAD_EXE_FORMAT: not a valid library for
// this machine, or one it needs is not; ERROR_PROC_NOT_FOUND: a symbol it
// needs cannot be bound; a resource error such as ERROR_NOT_ENOUGH_MEMORY)
// and, as its detail, the path tried and the loader's reason.
VX_EXPORT HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Gives up a reference that LoadLibraryA gave (null: FALSE with
// ERROR_INVALID_HANDLE); the library is unloaded with its last one.
VX_EXPORT BOOL FreeLibrary(HMODULE hLibModule);
// A library already loaded by LoadLibraryA, without loading it; null if not.
VX_EXPORT HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The path of a loaded library (null: the program's), NUL-terminated in
// `lpFilename`; gives its length. A path longer than `nSize` - 1 is cut to
// it, and the call gives `nSize` with ERROR_INSUFFICIENT_BUFFER, as on
// Windows; 0 on failure.
VX_EXPORT DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The address of an exported function or data symbol; null if none, with
// ERROR_PROC_NOT_FOUND and the loader's words as the detail.
VX_EXPORT FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Per thread.
VX_EXPORT DWORD GetLastError();
VX_EXPORT void SetLastError(DWORD dwErrCode);
// The number of UTF-16 code units before the terminating NUL.
VX_EXPORT SIZE_T wcslen16(LPCWSTR text);

// Beyond the Windows calls.
extern "C" {
// The words behind the calling thread's last error, when the call that set
// it had any: the file it read or loaded and the system's reason, as the
// system says it ("/proc/self/cmdline: Permission denied",
// "/usr/lib/x/libExample.so: invalid ELF header"). One line: control
// characters are escaped as the console log writes them. SetLastError
// clears them. Copies at most `size` - 1 bytes and a NUL into `text` (cut at
// a character boundary) and gives the length of the whole words, 0 for none.
VX_EXPORT SIZE_T VxGetLastErrorDetail(char* text, SIZE_T size);
// TRUE when `address` is where a data object of `hModule`'s own begins (an
// exported variable, not a function) that is at least `size` bytes long, as
// the library's symbol table says. A caller that reads a value from a
// symbol it looked up with GetProcAddress checks it with this first.
VX_EXPORT BOOL VxIsDataSymbol(HMODULE hModule, const void* address, SIZE_T size);
}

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
