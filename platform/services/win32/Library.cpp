// LoadLibraryA, FreeLibrary, GetModuleHandleA, GetModuleFileNameA and
// GetProcAddress over the dynamic loader, and VxIsDataSymbol.
//
// A library name is a plain base name ("Example"): it maps to lib<NAME>.so,
// looked for first in the folder that holds libvexbase.so (the project's
// library folder, in the build tree and installed alike), then in the
// folders of the loader's search path (LD_LIBRARY_PATH, the system's
// folders), then through the loader's own search (its cache). A trailing
// ".dll" is dropped, as Windows adds it when it is missing. Names with a path
// or anything but letters, digits, '.', '_', '+' and '-' are refused, so a
// caller can never be steered into loading an arbitrary file.
//
// As the Windows loader does, the first file found is the one taken: before
// the loader maps it, its ELF header and program headers are read here, and
// a file that is no library for this machine (too short, truncated, text,
// another class, byte order or machine) is refused with
// ERROR_BAD_EXE_FORMAT, never passed over for another one. (The loader
// itself passes over a library of another machine as if it were absent, and
// maps a truncated one, whose missing pages then end the process with
// SIGBUS.) What the loader then reports is mapped to the Windows code by its
// words: a library it needs found nowhere, ERROR_MOD_NOT_FOUND; a symbol it
// cannot bind, ERROR_PROC_NOT_FOUND; a resource it lacks, that resource's
// code; anything else about a file, ERROR_BAD_EXE_FORMAT.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Faults.h"
#include "services/win32/Error.h"
#include "system/ExecutablePath.h"
#include "text/PlainName.h"
#include "win32/Windows.h"

namespace {

using vx::win32::errnoText;
using vx::win32::errorFromErrno;
using vx::win32::setLastErrorWithDetail;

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

// What the loader knows of libvexbase.so itself: its path and where it is
// mapped (its ELF header is the first thing there).
struct PlatformLibrary {
  std::string path;
  const void* base = nullptr;
};

PlatformLibrary platformLibrary() {
  Dl_info info{};
  // An internal function: its address is always this library's own.
  if (dladdr(reinterpret_cast<void*>(&platformLibrary), &info) == 0 || info.dli_fname == nullptr) return {};
  return {info.dli_fname, info.dli_fbase};
}

// The folder of libvexbase.so, then the folders the loader searches for its
// dependencies (LD_LIBRARY_PATH, then the system's), each with a trailing
// '/'. The library never moves and the loader reads its search path once, at
// the start of the process: made once.
const std::vector<std::string>& candidateFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> found;
    const PlatformLibrary self = platformLibrary();
    const size_t slash = self.path.rfind('/');
    if (slash != std::string::npos) found.push_back(self.path.substr(0, slash + 1));
    void* handle = self.path.empty() ? nullptr : dlopen(self.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return found;
    Dl_serinfo size{};
    if (dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      // Aligned for the structure that the loader fills in.
      std::unique_ptr<Dl_serinfo[]> block(new Dl_serinfo[size.dls_size / sizeof(Dl_serinfo) + 1]);
      Dl_serinfo* serinfo = block.get();
      serinfo->dls_size = size.dls_size;
      serinfo->dls_cnt = size.dls_cnt;
      if (dlinfo(handle, RTLD_DI_SERINFO, serinfo) == 0) {
        for (unsigned i = 0; i < serinfo->dls_cnt; ++i) {
          const char* name = serinfo->dls_serpath[i].dls_name;
          if (name == nullptr || name[0] != '/') continue;
          std::string folder(name);
          if (folder.back() != '/') folder.push_back('/');
          bool seen = false;
          for (const std::string& other : found) seen = seen || other == folder;
          if (!seen) found.push_back(std::move(folder));
        }
      }
    }
    dlclose(handle);
    return found;
  }();
  return folders;
}

// The ELF header of this process's own libraries, which a library it loads
// must match: class, byte order and machine. Null when unknown.
const ElfW(Ehdr)* ownElfHeader() {
  static const ElfW(Ehdr)* const header = []() -> const ElfW(Ehdr)* {
    const auto* mapped = static_cast<const ElfW(Ehdr)*>(platformLibrary().base);
    if (mapped == nullptr || std::memcmp(mapped->e_ident, ELFMAG, SELFMAG) != 0) return nullptr;
    return mapped;
  }();
  return header;
}

// Reads `size` bytes at `offset`; false when the file holds fewer or the
// read fails (errno set, 0 for a short file).
bool readAt(int fd, void* into, size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// What a look at one candidate file found.
struct Inspection {
  enum Kind { Absent, Usable, Refused } kind = Absent;
  DWORD code = ERROR_SUCCESS;  // Refused
  std::string words;           // Absent, Refused: "PATH: reason"
};

Inspection refused(DWORD code, const std::string& path, std::string_view reason) {
  return {Inspection::Refused, code, path + ": " + std::string(reason)};
}

std::string className(unsigned char elfClass) {
  if (elfClass == ELFCLASS32) return "ELFCLASS32";
  if (elfClass == ELFCLASS64) return "ELFCLASS64";
  return "class " + std::to_string(elfClass);
}

// The checks of a library's headers against this process's, in the words
// the loader uses for them where it has any; empty when they pass.
std::string headerProblem(int fd, off_t fileSize) {
  ElfW(Ehdr) header{};
  if (fileSize < static_cast<off_t>(sizeof header)) return "file too short";
  if (!readAt(fd, &header, sizeof header, 0)) {
    return errno != 0 ? std::string("cannot read file data: ") + std::string(errnoText(errno)) : "file too short";
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "invalid ELF header";
  const ElfW(Ehdr)* own = ownElfHeader();
  const unsigned char ownClass = own ? own->e_ident[EI_CLASS] : header.e_ident[EI_CLASS];
  if (header.e_ident[EI_CLASS] != ownClass) return "wrong ELF class: " + className(header.e_ident[EI_CLASS]);
  if (own != nullptr && header.e_ident[EI_DATA] != own->e_ident[EI_DATA]) return "wrong ELF byte order";
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) return "unknown ELF version";
  if (own != nullptr && header.e_machine != own->e_machine) {
    return "ELF file for machine " + std::to_string(header.e_machine) + ", not this one's " +
           std::to_string(own->e_machine);
  }
  if (header.e_type != ET_DYN) return "not a shared object (ELF type " + std::to_string(header.e_type) + ")";
  // The program headers, and every segment they map, lie inside the file:
  // a truncated copy is refused here rather than mapped.
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return "invalid program headers";
  const uint64_t tableEnd = static_cast<uint64_t>(header.e_phoff) + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > static_cast<uint64_t>(fileSize) || tableEnd > static_cast<uint64_t>(fileSize)) {
    return "file too short";
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff))) {
    return errno != 0 ? std::string("cannot read file data: ") + std::string(errnoText(errno)) : "file too short";
  }
  const auto size = static_cast<uint64_t>(fileSize);
  for (const ElfW(Phdr)& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
      return "file too short: it ends at byte " + std::to_string(fileSize) + ", inside the data it maps";
    }
  }
  // The linker writes the section headers last: a copy cut short anywhere
  // after what the loader maps has lost them.
  if (header.e_shnum != 0 &&
      (header.e_shoff > size || uint64_t{header.e_shnum} * header.e_shentsize > size - header.e_shoff)) {
    return "file too short: it ends at byte " + std::to_string(fileSize) + ", before its section headers";
  }
  return {};
}

// Looks at the file at `path` before the loader maps it. Opened without
// blocking, so that a FIFO or a device of that name is refused at once
// rather than waited on.
Inspection inspect(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return {Inspection::Absent, ERROR_SUCCESS, path + ": " + std::string(errnoText(error))};
    }
    return refused(errorFromErrno(error), path, errnoText(error));
  }
  struct stat info {};
  std::string problem;
  DWORD code = ERROR_BAD_EXE_FORMAT;
  if (fstat(fd, &info) != 0) {
    code = errorFromErrno(errno);
    problem = errnoText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else {
    problem = headerProblem(fd, info.st_size);
  }
  close(fd);
  if (problem.empty()) return {Inspection::Usable, ERROR_SUCCESS, {}};
  return refused(code, path, problem);
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The Windows code for what the loader said when it did not load a library
// whose own headers had passed.
DWORD codeForLoaderWords(std::string_view words) {
  // A resource the process lacks (the loader ends its words with the
  // system's reason where it has one).
  for (int error : {ENOMEM, EMFILE, ENFILE, EACCES, EPERM}) {
    if (endsWith(words, std::string(": ") + std::string(errnoText(error)))) return errorFromErrno(error);
  }
  // Mapping the library's pages failed: memory, not the file.
  for (std::string_view mapping : {"failed to map segment from shared object", "cannot map zero-fill pages",
                                   "cannot allocate"}) {
    if (words.find(mapping) != std::string_view::npos) return ERROR_NOT_ENOUGH_MEMORY;
  }
  // A symbol, or a version of one, that nothing loaded defines.
  if (words.find(": undefined symbol: ") != std::string_view::npos ||
      words.find(" not defined in file ") != std::string_view::npos ||
      (words.find("version `") != std::string_view::npos && words.find("' not found") != std::string_view::npos)) {
    return ERROR_PROC_NOT_FOUND;
  }
  // A library it needs, found nowhere (the loader passes over files of
  // another machine on its search, so those read as absent too).
  if (words.find("cannot open shared object file") != std::string_view::npos) return ERROR_MOD_NOT_FOUND;
  // Anything else is about a file: this one or one it needs is no valid
  // library ("file too short", "invalid ELF header", ...).
  return ERROR_BAD_EXE_FORMAT;
}

// dlopen of `file` (a path, or a bare name for the loader's search); on
// failure the last error and its words ("PATH: the loader's reason", after
// `before` when given).
void* openWithLoader(const std::string& file, const std::string& before) {
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle != nullptr) return handle;
  const char* said = dlerror();
  std::string words = said != nullptr ? said : "the loader gave no reason";
  // The loader names the file it was opening first, except for a library
  // that one needs: then the library asked for comes first.
  if (words.compare(0, file.size() + 2, file + ": ") != 0) words = file + ": " + words;
  const DWORD code = codeForLoaderWords(words);
  setLastErrorWithDetail(code, before.empty() ? words : before + "; " + words);
  return nullptr;
}

HMODULE loadLibrary(const std::string& baseName) {
  const std::string fileName = "lib" + baseName + ".so";
  std::string firstAbsent;
  for (const std::string& folder : candidateFolders()) {
    const std::string path = folder + fileName;
    Inspection found = inspect(path);
    if (found.kind == Inspection::Absent) {
      if (firstAbsent.empty()) firstAbsent = found.words;
      continue;
    }
    if (found.kind == Inspection::Refused) {
      setLastErrorWithDetail(found.code, found.words);
      return nullptr;
    }
    return static_cast<HMODULE>(openWithLoader(path, {}));
  }
  // In no folder of the search path: the loader's cache may still know it.
  return static_cast<HMODULE>(openWithLoader(fileName, firstAbsent));
}

// The loader's record of a handle; null when it knows none.
const link_map* linkMapOf(HMODULE module) {
  link_map* map = nullptr;
  if (module == nullptr || dlinfo(static_cast<void*>(module), RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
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
  return loadLibrary(baseName);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr || dlclose(static_cast<void*>(hLibModule)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) {
    // The main program, as on Windows.
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self != nullptr) dlclose(self);
    return static_cast<HMODULE>(self);
  }
  std::string baseName = baseNameOf(lpModuleName);
  void* handle = nullptr;
  if (!baseName.empty()) {
    const std::string fileName = "lib" + baseName + ".so";
    for (const std::string& folder : candidateFolders()) {
      handle = dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
      if (handle != nullptr) break;
    }
    if (handle == nullptr) handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // GetModuleHandle takes no reference: give back the one RTLD_NOLOAD took.
  // The library stays loaded through its earlier reference.
  dlclose(handle);
  return static_cast<HMODULE>(handle);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (hModule == nullptr) {
    path = vx::system::executablePath();
  } else if (const link_map* map = linkMapOf(hModule)) {
    // The main program's record has no name of its own.
    path = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : vx::system::executablePath();
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(lpFilename, path.data(), nSize - 1);
  lpFilename[nSize - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* address = dlsym(static_cast<void*>(hModule), lpProcName);
  if (address == nullptr) {
    const char* said = dlerror();
    setLastErrorWithDetail(ERROR_PROC_NOT_FOUND, said != nullptr ? said : lpProcName);
    return nullptr;
  }
  return address;
}

BOOL VxIsDataSymbol(HMODULE hModule, const void* address, SIZE_T size) {
  const link_map* module = linkMapOf(hModule);
  if (module == nullptr || address == nullptr) return 0;
  Dl_info info{};
  void* found = nullptr;
  if (dladdr1(address, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr) return 0;
  void* owner = nullptr;
  if (dladdr1(address, &info, &owner, RTLD_DL_LINKMAP) == 0 || owner != module) return 0;
  const auto* entry = static_cast<const ElfW(Sym)*>(found);
  return info.dli_saddr == address && ELF64_ST_TYPE(entry->st_info) == STT_OBJECT && entry->st_size >= size;
}
