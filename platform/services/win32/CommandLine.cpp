// GetCommandLineW, CommandLineToArgvW and LocalFree.
//
// Splitting rules (those of CommandLineToArgvW and the post-2008 C runtime):
// - The program name: when the line starts with '"', it runs to the next '"'
//   (or the end) and the characters right after that quote begin the next
//   argument; otherwise it runs to the first space or tab. Backslashes are
//   never special in it. A line that starts with a space or tab therefore has
//   an empty program name.
// - Later arguments are separated by runs of spaces and tabs outside quotes.
//   2n backslashes followed by '"' give n backslashes and the quote toggles
//   quoted mode; 2n+1 backslashes followed by '"' give n backslashes and a
//   literal '"'; backslashes not followed by '"' are literal. Inside quoted
//   mode, '""' gives one literal '"' and quoted mode goes on.
// - Spaces and tabs at the end of the line are ignored.
#include "services/win32/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/Faults.h"
#include "services/win32/Error.h"
#include "system/ExecutablePath.h"
#include "text/Unicode.h"
#include "win32/Windows.h"

namespace vx::win32 {

namespace {

constexpr char16_t kSpace = u' ';
constexpr char16_t kTab = u'\t';
constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool isBlank(char16_t c) { return c == kSpace || c == kTab; }

void appendQuotedArgument(std::u16string& line, const std::u16string& argument) {
  bool needsQuotes = argument.empty();
  for (char16_t c : argument) {
    if (isBlank(c) || c == kQuote) needsQuotes = true;
  }
  if (!needsQuotes) {
    // No quote in it, so backslashes stay literal as they are.
    line += argument;
    return;
  }
  line.push_back(kQuote);
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == kBackslash) {
      ++backslashes;
      continue;
    }
    if (c == kQuote) {
      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
      line.append(backslashes * 2 + 1, kBackslash);
    } else {
      line.append(backslashes, kBackslash);
    }
    backslashes = 0;
    line.push_back(c);
  }
  // Before the closing quote, 2n backslashes give n.
  line.append(backslashes * 2, kBackslash);
  line.push_back(kQuote);
}

void appendProgramName(std::u16string& line, const std::u16string& name) {
  std::u16string kept;
  bool needsQuotes = name.empty();
  for (char16_t c : name) {
    if (c == kQuote) continue;
    if (isBlank(c)) needsQuotes = true;
    kept.push_back(c);
  }
  if (kept.empty()) needsQuotes = true;
  if (needsQuotes) line.push_back(kQuote);
  line += kept;
  if (needsQuotes) line.push_back(kQuote);
}

}  // namespace

std::u16string decodeArgumentBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    const char32_t c = unicode::decodeUtf8(bytes, i);
    if (c != unicode::kIllFormed) {
      unicode::appendUtf16(out, c);
      continue;
    }
    // Each byte of the ill-formed sequence stands for itself.
    for (size_t k = start; k < i; ++k)
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[k])));
  }
  return out;
}

std::u16string quoteCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      appendProgramName(line, arguments[i]);
    } else {
      line.push_back(kSpace);
      appendQuotedArgument(line, arguments[i]);
    }
  }
  return line;
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;
  size_t pos = 0;
  const size_t n = line.size();

  std::u16string programName;
  if (line[0] == kQuote) {
    pos = 1;
    while (pos < n && line[pos] != kQuote) programName.push_back(line[pos++]);
    if (pos < n) ++pos;  // the closing quote
  } else {
    while (pos < n && !isBlank(line[pos])) programName.push_back(line[pos++]);
  }
  arguments.push_back(std::move(programName));

  for (;;) {
    while (pos < n && isBlank(line[pos])) ++pos;
    if (pos >= n) break;
    std::u16string argument;
    bool quoted = false;
    while (pos < n) {
      char16_t c = line[pos];
      if (isBlank(c) && !quoted) break;
      if (c == kBackslash) {
        size_t run = 0;
        while (pos < n && line[pos] == kBackslash) ++run, ++pos;
        if (pos < n && line[pos] == kQuote) {
          argument.append(run / 2, kBackslash);
          if (run % 2 == 1) {
            argument.push_back(kQuote);
            ++pos;
          }
          // With an even run, the quote is handled as a delimiter next.
        } else {
          argument.append(run, kBackslash);
        }
      } else if (c == kQuote) {
        if (quoted && pos + 1 < n && line[pos + 1] == kQuote) {
          argument.push_back(kQuote);
          pos += 2;
        } else {
          quoted = !quoted;
          ++pos;
        }
      } else {
        argument.push_back(c);
        ++pos;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

namespace {

// Reads a whole /proc file; false (errno set) when it cannot be read.
bool readWholeFile(const char* path, std::string* contents) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (got == 0) break;
    contents->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

std::u16string executablePath() {
  const std::string path = system::executablePath();
  return path.empty() ? std::u16string() : decodeArgumentBytes(path);
}

// Where the kernel gives the process's arguments.
constexpr char kArgumentsFile[] = "/proc/self/cmdline";

std::mutex commandLineMutex;
// Made once and kept for the rest of the process, as Windows does.
std::u16string* processCommandLine = nullptr;

}  // namespace

}  // namespace vx::win32

LPWSTR GetCommandLineW() {
  using namespace vx::win32;
  uint32_t code = 0;
  if (vx::faults::shouldFail(vx::faults::Point::GetCommandLineW, &code)) {
    SetLastError(code);
    return nullptr;
  }
  // A test's failed read goes the way of a real one, even once the line is made.
  const bool readFails = vx::faults::shouldFail(vx::faults::Point::CommandLineRead, &code);
  std::lock_guard<std::mutex> lock(commandLineMutex);
  if (processCommandLine == nullptr || readFails) {
    std::string raw;
    if (readFails) errno = static_cast<int>(code);
    if (readFails || !readWholeFile(kArgumentsFile, &raw)) {
      // The file and the system's reason, for the report of the failure.
      const int error = errno;
      setLastErrorWithDetail(errorFromErrno(error), std::string(kArgumentsFile) + ": " + std::string(errnoText(error)));
      return nullptr;
    }
    // NUL-separated, with a NUL after the last argument.
    std::vector<std::u16string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      arguments.push_back(decodeArgumentBytes(std::string_view(raw).substr(start, end - start)));
      start = end + 1;
    }
    processCommandLine = new std::u16string(quoteCommandLine(arguments));
  }
  return processCommandLine->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  using namespace vx::win32;
  uint32_t code = 0;
  if (vx::faults::shouldFail(vx::faults::Point::CommandLineToArgvW, &code)) {
    SetLastError(code);
    return nullptr;
  }
  if (lpCmdLine == nullptr || pNumArgs == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> arguments = splitCommandLine(std::u16string_view(lpCmdLine));
  if (arguments.empty()) arguments.push_back(executablePath());
  if (arguments.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  // One block: the pointers (with a null entry after the last, as Windows
  // leaves one), then every argument's characters and NUL.
  size_t pointerBytes = (arguments.size() + 1) * sizeof(LPWSTR);
  size_t characters = 0;
  for (const auto& argument : arguments) characters += argument.size() + 1;
  void* block = std::malloc(pointerBytes + characters * sizeof(WCHAR));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** vector = static_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(static_cast<char*>(block) + pointerBytes);
  for (size_t i = 0; i < arguments.size(); ++i) {
    vector[i] = text;
    std::memcpy(text, arguments[i].data(), arguments[i].size() * sizeof(WCHAR));
    text += arguments[i].size();
    *text++ = 0;
  }
  vector[arguments.size()] = nullptr;
  *pNumArgs = static_cast<int>(arguments.size());
  return vector;
}

HLOCAL LocalFree(HLOCAL hMem) {
  vx::faults::shouldFail(vx::faults::Point::LocalFree);  // counted for tests; never fails
  std::free(hMem);
  return nullptr;
}
