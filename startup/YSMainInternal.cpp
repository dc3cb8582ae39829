// The start-up chain and the argument conversion. See YSMainInternal.h.
#include "YSMainInternal.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "YSLog.h"
#include "corvane/Corvane.h"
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

// The words behind the last error of a failed Win32 step ("" for none, or
// when there is no memory left for them: the code alone is still said).
std::string lastErrorDetail() {
  try {
    const SIZE_T length = VxGetLastErrorDetail(nullptr, 0);
    std::string detail(length, '\0');
    if (length > 0) VxGetLastErrorDetail(detail.data(), length + 1);
    return detail;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Says in the system log that the start-up step `step` failed with `code`,
// with the system's words for it after a colon when there are any. Every
// failed step of the start-up before the engine's load names its reason in
// this one form, so that no run ends with 255 and no word of why.
void logStepFailure(const char* step, DWORD code) {
  const std::string detail = lastErrorDetail();
  if (detail.empty()) {
    YSL_LogVx(VXSTR("unable to %s due to Win32 error %lu"), step, static_cast<unsigned long>(code));
  } else {
    YSL_LogVx(VXSTR("unable to %s due to Win32 error %lu: %s"), step, static_cast<unsigned long>(code),
              detail.c_str());
  }
}

// Why the engine's library did not load in this run; see
// YSMainEngineLoadFailure.
std::string engineLoadFailure;

// The path of a loaded library, for the words of a refusal.
std::string libraryPath(HMODULE library) {
  char path[4096];
  return GetModuleFileNameA(library, path, sizeof path) > 0 ? std::string(path) : std::string("libCorvane.so");
}

// True when the loaded engine exports `symbol` as the Windows loader binds
// what an importer takes: a data symbol that holds a string object.
// Otherwise `refusal` gets the library's path and what is wrong. A function
// of that name, a value too small for a pointer, a null pointer or an object
// of another class is no value. (A pointer to memory that holds no object
// cannot be told from an object without reading it as one: that is the
// library's own fault, as on Windows.)
bool bindsEngineValue(HMODULE engine, const char* symbol, std::string* refusal) {
  FARPROC address = GetProcAddress(engine, symbol);
  if (address == nullptr) {
    *refusal = lastErrorDetail();
    return false;
  }
  if (!VxIsDataSymbol(engine, address, sizeof(VxObject*))) {
    *refusal = libraryPath(engine) + ": " + symbol + " is not a variable that holds a pointer";
    return false;
  }
  const VxObject* value = *static_cast<VxObject* const*>(address);
  if (value == nullptr) {
    *refusal = libraryPath(engine) + ": " + symbol + " holds no object";
    return false;
  }
  if (!value->isKindOfClass(VxString::classObject())) {
    *refusal = libraryPath(engine) + ": " + symbol + " holds an object that is not a string";
    return false;
  }
  return true;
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
  engineLoadFailure.clear();
  LPWSTR commandLine = GetCommandLineW();
  if (commandLine == nullptr) {
    logStepFailure("read the command line", lastErrorOfFailure());
    return failureExitCode;
  }
  int count = 0;
  LPWSTR* vector = CommandLineToArgvW(commandLine, &count);
  if (vector == nullptr) {
    logStepFailure("split the command line", lastErrorOfFailure());
    return failureExitCode;
  }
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
  const DWORD heapError = enableHeapTerminationOnCorruption();
  if (heapError != ERROR_SUCCESS) {
    logStepFailure("enable termination on heap corruption", heapError);
    return failureExitCode;
  }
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
  engineLoadFailure.clear();
  HMODULE engine = LoadLibraryA("Corvane");
  if (engine == nullptr) {
    const DWORD code = lastErrorOfFailure();
    engineLoadFailure = lastErrorDetail();
    return code;
  }
  // Every value the tool imports from the engine is bound now, as the
  // Windows loader binds what an importer takes from a DLL: a library
  // without them is no engine, and our reference to it goes again.
  for (const char* symbol : corvane::valueSymbols) {
    std::string refusal;
    if (!bindsEngineValue(engine, symbol, &refusal)) {
      FreeLibrary(engine);
      engineLoadFailure = std::move(refusal);
      SetLastError(ERROR_PROC_NOT_FOUND);
      return ERROR_PROC_NOT_FOUND;
    }
  }
  // The handle is dropped: the library stays loaded for the rest of the process.
  return ERROR_SUCCESS;
}

const char* YSMainEngineLoadFailure() { return engineLoadFailure.c_str(); }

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
