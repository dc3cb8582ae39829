// The start-up chain and the argument conversion. See YSMainInternal.h.
#include "YSMainInternal.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>

#include "YSLog.h"
#include "vexbase/Kovex.h"
#include "vexbase/SourceFile.h"
#include "vexbase/VxAssertionHandler.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"

namespace {

// The last error of a failed Win32 step. A failure that left no code behind
// is still a failure, so it never reads as success.
DWORD lastErrorOfFailure() {
  DWORD code = GetLastError();
  return code != ERROR_SUCCESS ? code : ERROR_INVALID_FUNCTION;
}

// The assertion reports name this source file.
constexpr const char* sourceFileName = vx::fileBaseName(__FILE__);
static_assert(std::string_view(sourceFileName) == "YSMainInternal.cpp");

constexpr int32_t nilBodyLine = 134;
constexpr int32_t stringNotMadeLine = 144;
constexpr int32_t utf8NotMadeLine = 154;

// Reports a failed check of YSMainUTF8; the handler raises and never returns.
template <typename... Arguments>
[[noreturn]] void reportConversionFailure(int32_t lineNumber, VxString* description, Arguments... arguments) {
  VxString* functionName = VxString::stringWithUTF8String("YSMainUTF8");
  VxString* fileName = VxString::stringWithUTF8String(sourceFileName);
  VxAssertionHandler::currentHandler()->handleFailureInFunction(functionName, fileName, lineNumber, description,
                                                                arguments...);
}

// Storage for YSMainUTF8's two arrays: in the frame for ordinary counts, on
// the heap beyond, since Linux accepts argument lists far larger than any
// thread's stack can hold as arrays.
template <typename T>
class ArgumentArray {
 public:
  explicit ArgumentArray(int32_t count) {
    if (count > static_cast<int32_t>(kInFrame)) {
      onHeap_ = std::make_unique<T[]>(static_cast<size_t>(count));
      entries_ = onHeap_.get();
    }
  }
  ArgumentArray(const ArgumentArray&) = delete;
  ArgumentArray& operator=(const ArgumentArray&) = delete;
  T& operator[](int32_t i) { return entries_[i]; }
  T* data() { return entries_; }

 private:
  static constexpr size_t kInFrame = 256;
  T inFrame_[kInFrame] = {};
  std::unique_ptr<T[]> onHeap_;
  T* entries_ = inFrame_;
};

}  // namespace

int32_t mainCommandLine(WideMainProgram wideMain) {
  LPWSTR commandLine = GetCommandLineW();
  if (commandLine == nullptr) return failureExitCode;
  int count = 0;
  LPWSTR* vector = CommandLineToArgvW(commandLine, &count);
  if (vector == nullptr) return failureExitCode;
  int32_t result = failureExitCode;
  try {
    result = mainHeapSetting(wideMain, count, vector);
  } catch (...) {
    // mainCPP takes every exception; this is for what unwinds past it
    // (a thread's cancellation).
    LocalFree(vector);
    throw;
  }
  LocalFree(vector);
  return result;
}

int32_t mainHeapSetting(WideMainProgram wideMain, int32_t argc, LPWSTR* argv) {
  if (enableHeapTerminationOnCorruption() != ERROR_SUCCESS) return failureExitCode;
  return mainCPP(wideMain, argc, argv);
}

DWORD enableHeapTerminationOnCorruption() {
  bool keyExistsAndHasValidFormat = false;
  bool setting = KvPreferencesGetAppBooleanValue(KVSTR("EnableTerminationOnHeapCorruption"),
                                                 kKvPreferencesCurrentApplication, &keyExistsAndHasValidFormat);
  if (!keyExistsAndHasValidFormat) setting = true;
  if (!setting) return ERROR_SUCCESS;
  HANDLE heap = GetProcessHeap();
  if (heap == nullptr) return lastErrorOfFailure();
  if (!HeapSetInformation(heap, HeapEnableTerminationOnCorruption, nullptr, 0)) return lastErrorOfFailure();
  return ERROR_SUCCESS;
}

int32_t mainCPP(WideMainProgram wideMain, int32_t argc, LPWSTR* argv) {
  int32_t result = failureExitCode;
  try {
    result = objcMain(wideMain, argc, argv);
  } catch (const std::exception& exception) {
    YSL_LogKv(KVSTR("%s caught a C++ exception: %s"), "mainCPP", exception.what());
  } catch (...) {
    YSL_LogKv(KVSTR("%s caught an unknown C++ exception"), "mainCPP");
  }
  return result;
}

int32_t objcMain(WideMainProgram wideMain, int32_t argc, LPWSTR* argv) {
  int32_t result = failureExitCode;
  DWORD loadError = loadSyncEngineLibrary();
  if (loadError != ERROR_SUCCESS) {
    YSL_LogVx(VXSTR("unable to load Corvane DLL due to Win32 error %lu"), static_cast<unsigned long>(loadError));
    return result;
  }

  VxAutoreleasePool* pool = nullptr;
  try {
    pool = VxAutoreleasePool::alloc()->init();
  } catch (VxException* exception) {
    // A failing pool has nowhere to put its exception: its one reference is ours.
    logObjectException(exception);
    exception->release();
  }
  if (pool == nullptr) return result;

  try {
    try {
      result = wideMain(argc, argv);
    } catch (VxException* exception) {
      logObjectException(exception);
    }
  } catch (...) {
    // Any other exception, platform or native: the pool's objects refer to
    // the wide vector, which the caller frees next, so drain before it
    // travels on to mainCPP.
    pool->drain();
    throw;
  }
  pool->drain();
  return result;
}

DWORD loadSyncEngineLibrary() {
  // The handle is dropped: the library stays loaded for the rest of the process.
  if (LoadLibraryA("Corvane") != nullptr) return ERROR_SUCCESS;
  return lastErrorOfFailure();
}

void logObjectException(VxException* exception) {
  VxObject* name = vx::send(exception, &VxException::name);
  VxObject* reason = vx::send(exception, &VxException::reason);
  VxObject* userInfo = vx::send(exception, &VxException::userInfo);
  VxObject* callStack = vx::send(exception, &VxException::callStackSymbols);
  YSL_LogVx(VXSTR("objcMain caught an exception:\n"
                  "name       : %@\n"
                  "reason     : %@\n"
                  "user info  : %@\n"
                  "call stack : %@\n"),
            name, reason, userInfo, callStack);
}

int32_t YSMainUTF8(MainProgram body, int32_t argc, LPWSTR* argv) {
  if (body == nullptr) reportConversionFailure(nilBodyLine, VXSTR("can't run a nil main program"));

  // Every platform string exists before the first UTF-8 conversion; both
  // passes run from the last argument to the first.
  ArgumentArray<VxString*> strings(argc);
  for (int32_t i = argc - 1; i >= 0; --i) {
    const WCHAR* wide = argv[i];
    auto length = static_cast<uint32_t>(wcslen16(wide));
    VxString* string = VxString::alloc()->initWithCharactersNoCopy(wide, length, false);
    if (string != nullptr) string->autorelease();
    strings[i] = string;
    if (string == nullptr)
      reportConversionFailure(stringNotMadeLine, VXSTR("could not instantiate VxString for %S"), wide);
  }

  ArgumentArray<char*> utf8(argc);
  for (int32_t i = argc - 1; i >= 0; --i) {
    // The text belongs to the string; the body must not change it.
    utf8[i] = const_cast<char*>(strings[i]->UTF8String());
    if (utf8[i] == nullptr)
      reportConversionFailure(utf8NotMadeLine, VXSTR("could not instantiate UTF-8 for %@"),
                              static_cast<VxObject*>(strings[i]));
  }

  return body(argc, utf8.data());
}
