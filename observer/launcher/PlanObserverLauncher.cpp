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
// It reads its options itself, once, before anything is loaded (kUsage says
// what they do):
//   --help (or -h) prints a short usage and --version the version, each on
//   standard output with exit 0;
//   --follow, --json and --plans N are handed to the module in its settings.
// The rule: the arguments are read from the first to the last, or to a
// "--", after which none is an option. --help, -h and --version end the
// reading where they stand, so that the first of them wins and what comes
// after is not looked at. --follow and --json are spelt exactly so and take
// no value ("--json=yes" is a usage error); --plans takes the next argument,
// or what follows "--plans=", as N, a decimal number from 1 to kMostPlans.
// An option given twice, a missing or bad N, a value given to a flag: one
// line, a pointer to --help, exit 2. Every other argument, whatever it looks
// like ("--jsn", "-f", "--help=yes"), is the module's, which converts it to
// UTF-8 and does not use it, as it always has. With --json, a standard
// output that cannot be written at all (closed, or open for reading only)
// ends the run before anything is loaded, with exit 1 and a line that says
// so.
//
// The folder is fixed when the launcher is built (VX_LIBDIR: "lib", or a
// private folder such as "lib/x86_64-linux-gnu/plan-observer" in the Debian
// package) and the prefix comes from /proc/self/exe: nothing in the
// environment can point the launcher at another module.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "PlanObserverHost.h"
#include "base/Escape.h"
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
    "Usage: plan-observer [--follow] [--json] [--plans N]\n"
    "       plan-observer -h | --help | --version\n"
    "Reports the Corvane sync engine's plans as they happen: each plan start with\n"
    "its clients and entities, and each plan end, as console log lines on standard\n"
    "error, with a progress dot on standard output every 4 seconds. Unless told to\n"
    "follow, it stops by itself once no plan is in progress and 10 seconds have\n"
    "passed since its start or the last plan end.\n"
    "\n"
    "      --follow   keep watching: no idle stop; SIGINT or SIGTERM ends the run\n"
    "      --json     one JSON event per line on standard output instead of the\n"
    "                 dots (listening, plan-start, plan-end, bus-lost, bus-back,\n"
    "                 exit); the console log is unchanged\n"
    "      --plans N  stop right after the Nth plan end (N from 1 to 1000000000)\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Any other argument, and every one after \"--\", is converted to UTF-8 and not\n"
    "used; one that is not UTF-8 ends the run with exit status 255.\n"
    "\n"
    "Exit status: 0 after a normal run (with --plans N: the Nth plan end came);\n"
    "1 when its module cannot be loaded, report lines could not be written, or\n"
    "standard output failed under --json; 2 for a bad option; with --plans N,\n"
    "3 when the run ended before the Nth plan end; 4 when the run ended without\n"
    "ever having listened on the session bus (not with --follow stopped by a\n"
    "signal); 255 when the run fails. After a failure the last line on standard\n"
    "error says where the reason is.\n";

constexpr char kVersion[] =
    "plan-observer " VX_VERSION "\n"
    "No licence has been granted: all rights reserved.\n";
constexpr int kCannotLoad = 1;
constexpr int kUsageError = 2;
constexpr int kOutOfRange = 255;
constexpr uint64_t kMostPlans = 1000000000;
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

// The run's closing line, after the module's own: written by the platform's
// console writer where the platform is loaded, so that it waits for a full
// standard error no longer than the run's lines do (a stop ends the wait),
// starts after the end of a line a loss cut short, and goes to the journal
// as the run's lines do; by the launcher's own writer otherwise.
void sayClosingLine(const char* text) {
  using WriteErrorLine = int (*)(const char*, size_t);
  auto* write = reinterpret_cast<WriteErrorLine>(dlsym(RTLD_DEFAULT, "VxWriteErrorLine"));
  const size_t length = std::strlen(text);
  char* line = write != nullptr ? static_cast<char*>(std::malloc(length + 2)) : nullptr;
  if (line == nullptr) {
    say("%s\n", text);
    return;
  }
  std::memcpy(line, text, length);
  line[length] = '\n';
  line[length + 1] = '\0';
  write(line, length + 1);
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

struct Options {
  // What --help or --version asks for, whichever comes first; null for a run.
  const char* text = nullptr;
  bool follow = false;
  bool json = false;
  bool plansGiven = false;
  uint64_t plans = 0;
};

// An argument as an error message shows it: in single quotes, control
// characters (C0, DEL, C1) and bytes that are not UTF-8 as \xHH, so that the
// message stays one line and cannot drive the terminal; cut after about 200
// bytes.
std::string quote(const char* argument) {
  constexpr vx::escape::Rules kRules{.namesLineBreaks = false, .upperCaseHex = true, .escapesIllFormed = true};
  constexpr std::size_t kShown = 200;
  std::string out = "'";
  if (!vx::escape::appendText(out, argument, kRules, kShown)) out += "...";
  return out + "'";
}

// One line and the pointer to --help, as GNU tools write a usage error.
__attribute__((format(printf, 1, 2))) int usageError(const char* format, ...) {
  char message[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  say("plan-observer: %s\nTry 'plan-observer --help' for more information.\n", message);
  return kUsageError;
}

// N of --plans: decimal digits only, from 1 to kMostPlans.
bool parsePlans(const char* text, uint64_t* plans) {
  uint64_t value = 0;
  if (text[0] == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value > kMostPlans) return false;
  }
  if (value == 0) return false;
  *plans = value;
  return true;
}

// `argument` is `name`, or `name` followed by "=VALUE" (`value` then points
// at VALUE).
bool isOption(const char* argument, const char* name, const char** value) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(argument, name, length) != 0) return false;
  if (argument[length] == '\0') {
    *value = nullptr;
    return true;
  }
  if (argument[length] != '=') return false;
  *value = argument + length + 1;
  return true;
}

// Reads the options (the rule is at the top of this file): 0, or
// kUsageError once the error is said.
int parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* value = nullptr;
    if (std::strcmp(argument, "--") == 0) break;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      options->text = kUsage;
      return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
      options->text = kVersion;
      return 0;
    }
    bool* flag = nullptr;
    const char* name = nullptr;
    if (isOption(argument, "--follow", &value)) {
      flag = &options->follow;
      name = "--follow";
    } else if (isOption(argument, "--json", &value)) {
      flag = &options->json;
      name = "--json";
    }
    if (flag != nullptr) {
      if (value != nullptr) return usageError("%s takes no value", name);
      if (*flag) return usageError("%s given twice", name);
      *flag = true;
      continue;
    }
    if (!isOption(argument, "--plans", &value)) continue;
    if (value == nullptr) {
      if (i + 1 >= argc) return usageError("--plans needs a number");
      value = argv[++i];
    }
    uint64_t plans = 0;
    if (!parsePlans(value, &plans)) {
      return usageError("--plans needs a number from 1 to %llu, not %s", static_cast<unsigned long long>(kMostPlans),
                        quote(value).c_str());
    }
    if (options->plansGiven) return usageError("--plans given twice");
    options->plansGiven = true;
    options->plans = plans;
  }
  return 0;
}

// 0 when standard output can take writes; else the errno value that a write
// to it would fail with. Asked before anything opens a descriptor, so that a
// closed standard output cannot have been taken by one of the program's own
// files.
int standardOutputUnwritable() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return EBADF;
  return 0;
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
  // First, before anything opens a descriptor: whether standard output can
  // be written at all (asked before a closed one is filled with /dev/null,
  // which could), then the standard descriptors the program was started
  // without are filled, so that no socket or other file of the run takes
  // their number and gets the console log or the dots.
  const int outputError = standardOutputUnwritable();
  const unsigned closed = vx::system::holdStandardDescriptors();
  PlanObserverSettings settings{};
  settings.size = sizeof(PlanObserverSettings);
  settings.standardInputClosed = (closed & (1u << STDIN_FILENO)) != 0;
  settings.standardOutputClosed = (closed & (1u << STDOUT_FILENO)) != 0;
  settings.standardErrorClosed = (closed & (1u << STDERR_FILENO)) != 0;

  Options options;
  if (parseOptions(argc, argv, &options) != 0) return kUsageError;
  // Before SIGPIPE is ignored: a reader of the usage that has gone ends the
  // launcher quietly, as any filter in a pipeline.
  if (options.text != nullptr) return printText(options.text, settings.standardOutputClosed);
  if (options.json && outputError != 0) {
    say("plan-observer: --json needs a standard output open for writing: %s\n", std::strerror(outputError));
    return 1;
  }
  settings.follow = options.follow ? 1u : 0u;
  settings.json = options.json ? 1u : 0u;
  settings.plans = options.plans;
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
  if (closingLine[0] != '\0') sayClosingLine(closingLine);
  // The module stays loaded: its objects may still be reachable from exit
  // handlers.
  return status;
}
