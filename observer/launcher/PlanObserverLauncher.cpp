// plan-observer: the host launcher. Loads the tool's module from the
// project's library folder (<prefix>/VX_MODULE_DIR/libPlanObserver.so beside
// <prefix>/bin/plan-observer, in the build tree and installed alike), calls
// its entry `main` once on this thread, and exits with the result: 0 to 255
// unchanged, anything else as 255, so a failure never exits 0. Before
// `main` it hands the module its settings and after it asks the module to
// end the run (PlanObserverHost.h): a run whose console log lost lines
// (standard error failed, or stayed full) reports them to the system log and
// does not exit 0 either, and after a failure the launcher says on standard
// error where the module's report went.
//
// Its first step checks the standard descriptors: one that the program was
// started without is opened on /dev/null, so that nothing the run opens
// takes its number, and the module learns which were closed (a closed
// standard error makes every console line a lost one).
//
// It reads two arguments itself, before anything is loaded: --help (or -h)
// prints a short usage and --version the version, each on standard output
// with exit 0; the first of them on the command line wins, and none after
// "--" counts. Every other argument is the module's, which converts and
// ignores them.
//
// The folder is fixed when the launcher is built (VX_LIBDIR: "lib", or a
// private folder such as "lib/x86_64-linux-gnu/plan-observer" in the Debian
// package) and the prefix comes from /proc/self/exe: nothing in the
// environment can point the launcher at another module.
#include <dlfcn.h>
#include <errno.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlanObserverHost.h"
#include "system/Descriptor.h"
#include "system/ExecutablePath.h"

#ifndef VX_MODULE_DIR
#error "VX_MODULE_DIR: the module's folder under the install prefix, set by the build"
#endif
#ifndef VX_VERSION
#error "VX_VERSION: the project's version, set by the build"
#endif

namespace {

constexpr char kModuleFolder[] = VX_MODULE_DIR;

constexpr char kUsage[] =
    "Usage: plan-observer [-h | --help | --version]\n"
    "Reports the Corvane sync engine's plans as they happen: each plan start with\n"
    "its clients and entities, and each plan end, as console log lines on standard\n"
    "error, with a progress dot on standard output every 4 seconds. It stops by\n"
    "itself once no plan is in progress and 10 seconds have passed since its start\n"
    "or the last plan end. Other arguments are ignored.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 after a normal run; 1 when its module cannot be loaded or\n"
    "report lines could not be written; 255 when the run fails. After a failure\n"
    "the last line on standard error says where the reason is.\n";

constexpr char kVersion[] =
    "plan-observer " VX_VERSION "\n"
    "No licence has been granted: all rights reserved.\n";
constexpr int kCannotLoad = 1;
constexpr int kOutOfRange = 255;
// How long the launcher's own line waits for a full standard error.
constexpr int kStallMs = 30000;

// One line of the launcher's own on standard error, formatted as printf
// does. A full standard error (non-blocking, its reader behind) is waited
// for, for a while, as a blocking one would be.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  char* line = needed < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<std::size_t>(needed) + 1));
  if (line != nullptr) std::vsnprintf(line, static_cast<std::size_t>(needed) + 1, format, arguments);
  va_end(arguments);
  if (line == nullptr) return;
  vx::system::writeAll(STDERR_FILENO, std::string_view(line, static_cast<std::size_t>(needed)),
                       [](std::size_t) { return vx::system::waitWritable(STDERR_FILENO, kStallMs); });
  std::free(line);
}

// <prefix>/VX_MODULE_DIR, the prefix being the folder above the one that
// holds this program (from /proc/self/exe, symbolic links already resolved);
// a malloc block, null when the program's path is unknown. Plain C: the
// launcher carries none of the C++ library's strings.
char* libraryFolder() {
  char* program = vx::system::copyExecutablePath();
  if (program == nullptr) return nullptr;
  for (int level = 0; level < 2; ++level) {
    char* slash = std::strrchr(program, '/');
    if (slash != nullptr) *slash = '\0';
  }
  const std::size_t size = std::strlen(program) + sizeof kModuleFolder + 1;
  auto* folder = static_cast<char*>(std::malloc(size));
  if (folder != nullptr) std::snprintf(folder, size, "%s/%s", program, kModuleFolder);
  std::free(program);
  return folder;
}

// FOLDER/NAME in a malloc block (null when out of memory).
char* pathIn(const char* folder, const char* name) {
  const std::size_t size = std::strlen(folder) + std::strlen(name) + 2;
  auto* path = static_cast<char*>(std::malloc(size));
  if (path != nullptr) std::snprintf(path, size, "%s/%s", folder, name);
  return path;
}

// The platform library lies beside the module. Opened first by its path, it
// is the one the module's dependency then names, and the loader does not
// probe the module's run path for it (a score of failing system calls). A
// layout without it is left to the module's own dependencies.
void openPlatformLibrary(const char* folder) {
  char* path = pathIn(folder, "libvexbase.so");
  if (path == nullptr) return;
  dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  std::free(path);
}

int cannotLoad(const char* path, const char* why) {
  say("plan-observer: cannot load module %s: %s\n", path, why ? why : "unknown error");
  return kCannotLoad;
}

// The module's exit code as a process exit status.
int exitStatusFor(int code) { return code >= 0 && code <= 255 ? code : kOutOfRange; }

// The module's table of calls besides `main`; null for a module without one.
const PlanObserverHostTable* hostTableOf(void* module) {
  auto* table = static_cast<const PlanObserverHostTable*>(dlsym(module, kPlanObserverHostSymbol));
  return table != nullptr && table->version == kPlanObserverHostVersion ? table : nullptr;
}

// The text that --help or --version asks for, whichever comes first; null
// when neither is there (before a "--").
const char* requestedText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--") == 0) break;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) return kUsage;
    if (std::strcmp(argument, "--version") == 0) return kVersion;
  }
  return nullptr;
}

// Prints `text` on standard output: 0 when it got there, else 1 with a line
// on standard error, as GNU tools end a failed write. A standard output that
// was closed at the start (now /dev/null) fails as the closed one would.
int printText(const char* text, bool standardOutputClosed) {
  if (standardOutputClosed) {
    errno = EBADF;
  } else if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) {
    return 0;
  }
  say("plan-observer: write error: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before anything opens a descriptor: a standard descriptor the
  // program was started without is filled, so that no socket or other file
  // of the run takes its number and gets the console log or the dots.
  const unsigned closed = vx::system::holdStandardDescriptors();
  PlanObserverSettings settings{};
  settings.size = sizeof(PlanObserverSettings);
  settings.standardInputClosed = (closed & (1u << STDIN_FILENO)) != 0;
  settings.standardOutputClosed = (closed & (1u << STDOUT_FILENO)) != 0;
  settings.standardErrorClosed = (closed & (1u << STDERR_FILENO)) != 0;

  // Before SIGPIPE is ignored: a reader of the usage that has gone ends the
  // launcher quietly, as any filter in a pipeline.
  if (const char* text = requestedText(argc, argv)) return printText(text, settings.standardOutputClosed);
  // The dots on standard output are progress only: a reader that went away
  // must not kill a run whose reports (on standard error) all went out.
  std::signal(SIGPIPE, SIG_IGN);
  char* folder = libraryFolder();
  if (folder == nullptr) return cannotLoad("libPlanObserver.so", "the program's own path is unknown");
  openPlatformLibrary(folder);
  char* path = pathIn(folder, "libPlanObserver.so");
  std::free(folder);
  if (path == nullptr) return cannotLoad("libPlanObserver.so", "out of memory");
  void* module = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  void* entry = nullptr;
  if (module != nullptr) {
    dlerror();
    entry = dlsym(module, "main");
  }
  if (entry == nullptr) {
    const int status = cannotLoad(path, dlerror());
    std::free(path);
    return status;
  }
  std::free(path);

  // The module reads the command line itself; it is handed nothing.
  const PlanObserverHostTable* host = hostTableOf(module);
  if (host != nullptr) host->configure(&settings);
  auto moduleMain = reinterpret_cast<int (*)()>(entry);
  int code = kOutOfRange;
  try {
    code = moduleMain();
  } catch (...) {
    say("plan-observer: the module's main ended with an exception\n");
  }
  int status = exitStatusFor(code);
  char closingLine[1024] = "";
  if (host != nullptr) {
    status = host->finish(status, closingLine, sizeof closingLine);
  } else if (status != 0) {
    std::snprintf(closingLine, sizeof closingLine, "%s: failed with exit code %d; no reason was reported",
                  program_invocation_short_name, status);
  }
  if (closingLine[0] != '\0') say("%s\n", closingLine);
  // The module stays loaded: its objects may still be reachable from exit
  // handlers.
  return status;
}
