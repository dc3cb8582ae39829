// The start-up shim: the layers between the module's entry and the tool's
// wide main program, and the bridge from wide arguments to UTF-8.
//
//   main -> mainCommandLine -> mainHeapSetting -> mainCPP -> objcMain
//        -> the wide main program -> YSMainUTF8 -> the body
//
// Each layer performs one step or sets one guard, calls the next and passes
// the exit code back out. Every failure of the chain and every exception that
// escapes the wide main program gives failureExitCode; a command line that
// cannot be read, the failed library load and every caught exception are
// written to the system log (YSLog).
// Everything runs on the thread that calls mainCommandLine; that thread owns
// the one temporary-object pool of the run.
#pragma once

#include <cstdint>

#include "win32/Windows.h"

class VxException;

// Takes the argument count and the wide argument vector (no terminating null
// entry is promised); returns the exit code.
using WideMainProgram = int32_t (*)(int32_t, LPWSTR*);
// Takes the argument count and the UTF-8 argument vector (exactly `count`
// entries); returns the exit code.
using MainProgram = int32_t (*)(int32_t, char**);

// The largest signed 32-bit value.
constexpr int32_t failureExitCode = 2147483647;

// Reads and splits the process command line, runs the inner layers with the
// wide argument vector, and frees the vector once they have all returned. A
// command line that cannot be read is reported to the system log with the
// file and the system's reason.
int32_t mainCommandLine(WideMainProgram wideMain);
// Applies the heap setting, then runs mainCPP; a failed setting ends the run.
int32_t mainHeapSetting(WideMainProgram wideMain, int32_t argc, LPWSTR* argv);
// Makes the process heap end the process on corruption unless the preference
// "EnableTerminationOnHeapCorruption" of the current application is false.
// 0 when applied or turned off, otherwise the Win32 error code.
DWORD enableHeapTerminationOnCorruption();
// The guard for native exceptions around objcMain.
int32_t mainCPP(WideMainProgram wideMain, int32_t argc, LPWSTR* argv);
// Checks that Corvane loads, opens the run's pool and calls the wide main
// program once inside the guard for platform exceptions; drains the pool on
// every way out.
int32_t objcMain(WideMainProgram wideMain, int32_t argc, LPWSTR* argv);
// Loads "Corvane" and binds each of the engine's values (corvane/Corvane.h);
// the library stays loaded. 0, or the Win32 error code: LoadLibraryA's
// (126 found nowhere, 193 no valid library, 127 a symbol it needs unbound,
// ...), or 127 when it lacks one of the engine's values or holds something
// else in it (then it is freed again).
DWORD loadSyncEngineLibrary();
// Why the engine's library did not load in this run: the path tried and the
// loader's reason, or what is wrong with one of its values (one line);
// empty when it loaded or was not tried. For the host, which says it after
// a failed run. Valid until the next run.
const char* YSMainEngineLoadFailure();
// Writes the exception's name, reason, user info and call stack to the
// system log.
void logObjectException(VxException* exception);

// Converts the `argc` wide arguments to platform strings (no copy,
// autoreleased into the caller's pool), then to UTF-8, and returns what
// `body` returns for the count and the UTF-8 vector. Every failure is
// reported to the current assertion handler, which raises a VxException.
// Precondition: a pool is open and drains only after this returns; `argv`
// outlives that pool.
int32_t YSMainUTF8(MainProgram body, int32_t argc, LPWSTR* argv);
