// LoadLibraryA, GetModuleHandleA and GetProcAddress over the dynamic loader.
//
// A library name is a plain base name ("Corvane"): it maps to lib<NAME>.so,
// looked for first in the folder that holds libvexbase.so (the project's
// library folder, in the build tree and installed alike), then through the
// loader's own search (run paths, LD_LIBRARY_PATH, the system folders).
// A trailing ".dll" is dropped, as Windows adds it when it is missing. Names
// with a path or anything but letters, digits, '.', '_', '+' and '-' are
// refused, so a caller can never be steered into loading an arbitrary file.
//
// Loading the engine's library ("Corvane") also binds the values the tool
// reads from it, as the Windows loader binds what an importer takes from a
// DLL: a library without them is no engine and does not load.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>

#include "core/Faults.h"
#include "corvane/Corvane.h"
#include "text/PlainName.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"
#include "win32/Windows.h"

namespace {

// Longer names cannot be a file name once "lib" and ".so" are around them.
constexpr std::size_t kMaxLibraryNameBytes = 249;

// The base name without a trailing ".dll" (any case); empty when refused.
std::string baseNameOf(LPCSTR name) {
  if (name == nullptr) return {};
  std::string_view view(name);
  constexpr std::string_view dll = ".dll";
  if (view.size() > dll.size()) {
    std::string_view tail = view.substr(view.size() - dll.size());
    bool matches = true;
    for (size_t i = 0; i < dll.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != dll[i]) matches = false;
    }
    if (matches) view.remove_suffix(dll.size());
  }
  if (!vx::isPlainName(view, "+", kMaxLibraryNameBytes)) return {};
  return std::string(view);
}

// The folder of libvexbase.so, with a trailing '/'; empty if unknown.
std::string platformLibraryFolder() {
  Dl_info info{};
  // An internal function: its address is always this library's own.
  if (dladdr(reinterpret_cast<void*>(&platformLibraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path(info.dli_fname);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

// Tries the project's library folder, then the loader's search.
void* openLibrary(const std::string& baseName, int mode) {
  std::string fileName = "lib" + baseName + ".so";
  // The library never moves while it is loaded: find its folder once.
  static const std::string folder = platformLibraryFolder();
  if (!folder.empty()) {
    if (void* handle = dlopen((folder + fileName).c_str(), mode)) return handle;
  }
  return dlopen(fileName.c_str(), mode);
}

// True when `symbol` is a data symbol of the loaded library that holds a
// string object. A function of that name, a value too small for a pointer or
// a null pointer is no value; an object of another class is none either. (A
// pointer to memory that holds no object cannot be told from an object
// without reading it as one: that is the library's own fault, as on Windows.)
bool holdsString(void* handle, const char* symbol) {
  dlerror();
  void* address = dlsym(handle, symbol);
  if (address == nullptr) return false;
  Dl_info info{};
  void* found = nullptr;
  if (dladdr1(address, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr) return false;
  const auto* entry = static_cast<const ElfW(Sym)*>(found);
  if (info.dli_saddr != address || ELF64_ST_TYPE(entry->st_info) != STT_OBJECT ||
      entry->st_size < sizeof(VxObject*)) {
    return false;
  }
  const VxObject* value = *static_cast<VxObject* const*>(address);
  return value != nullptr && value->isKindOfClass(VxString::classObject());
}

// The engine's values, bound once the library and its initialisers have run.
bool bindsEngineValues(void* handle) {
  for (const char* symbol : corvane::valueSymbols) {
    if (!holdsString(handle, symbol)) return false;
  }
  return true;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  uint32_t code = 0;
  if (vx::faults::shouldFail(vx::faults::Point::LoadLibraryA, &code)) {
    SetLastError(code);
    return nullptr;
  }
  std::string baseName = baseNameOf(lpLibFileName);
  if (baseName.empty()) {
    SetLastError(lpLibFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = openLibrary(baseName, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (baseName == "Corvane" && !bindsEngineValues(handle)) {
    // Our reference goes: a library that only this call loaded is unloaded.
    dlclose(handle);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) {
    // The main program, as on Windows.
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self != nullptr) dlclose(self);
    return static_cast<HMODULE>(self);
  }
  std::string baseName = baseNameOf(lpModuleName);
  void* handle = baseName.empty() ? nullptr : openLibrary(baseName, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // GetModuleHandle takes no reference: give back the one RTLD_NOLOAD took.
  // The library stays loaded through its earlier reference.
  dlclose(handle);
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* address = dlsym(static_cast<void*>(hModule), lpProcName);
  if (address == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return address;
}
