// GetCommandLineW, CommandLineToArgvW and LocalFree: the Windows splitting
// rules, the quoting that gives arguments back exactly, the UTF-8 decoding
// with escaped bytes, and a real process with hostile arguments.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "services/win32/CommandLine.h"
#include "vxtest/Faults.h"
#include "vxtest/Paths.h"
#include "win32/Windows.h"

// Checks how a command line is split, quoted and decoded, both through the Windows calls and
// through the vx::win32 functions. Table rows go through splitThroughWindows, and show turns both
// lists into text for comparison. Other tests quote a list and split it again, expecting the same
// list back. runEcho starts a helper process and rebuilds its arguments from the code units it
// prints. The fault tests arm a failure, then check the return value and the last error.
extern char** environ;

namespace {

using Args = std::vector<std::u16string>;

std::string show(const Args& args) {
  std::ostringstream out;
  for (const auto& a : args) {
    out << "[";
    for (char16_t c : a) {
      if (c >= 0x20 && c < 0x7F) out << static_cast<char>(c);
      else out << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
    }
    out << "]";
  }
  return out.str();
}

// Through the real call, so the one block and its layout are checked too.
Args splitThroughWindows(const std::u16string& line) {
  int count = -1;
  LPWSTR* vector = CommandLineToArgvW(line.c_str(), &count);
  EXPECT_NE(vector, nullptr);
  // EXPECT_NE records a failure but goes on, so a null vector must be turned away before it is
  // indexed.
  if (vector == nullptr) return {};
  Args args;
  for (int i = 0; i < count; ++i) args.emplace_back(vector[i]);
  // The pointer array has a null entry after the last argument, as argv does.
  EXPECT_EQ(vector[count], nullptr);
  // The strings were copied into args above, because this one call releases them together with the
  // pointers. Null is its success value.
  EXPECT_EQ(LocalFree(vector), nullptr);
  return args;
}

struct SplitRow {
  const char16_t* line;
  Args expected;
};

TEST(CommandLineToArgvW, SplitsByTheWindowsRules) {
  // In a\\\"b the first two backslashes make one and the third escapes the quote, giving a\"b. In
  // """" the first quote opens, the next two give one literal quote and the last closes. A line
  // that starts with a blank has an empty program name, since the name ends at the first blank.
  const SplitRow rows[] = {
      {uR"(prog a b)", {u"prog", u"a", u"b"}},
      {u"prog\ta\t\t b", {u"prog", u"a", u"b"}},
      {uR"(prog a   )", {u"prog", u"a"}},
      // The program name: quoted up to the next quote, backslashes literal.
      {uR"("C:\Program Files\x" a)", {uR"(C:\Program Files\x)", u"a"}},
      {uR"("C:\dir\" a)", {uR"(C:\dir\)", u"a"}},
      {uR"(dir\prog\ a)", {uR"(dir\prog\)", u"a"}},
      {uR"("a b"c d)", {u"a b", u"c", u"d"}},
      {uR"("prog)", {u"prog"}},
      {uR"("")", {u""}},
      {uR"(  prog)", {u"", u"prog"}},
      {u"\tprog x", {u"", u"prog", u"x"}},
      // Empty quoted arguments.
      {uR"(prog "" a "")", {u"prog", u"", u"a", u""}},
      // Backslash runs before a quote.
      {uR"(prog a\"b)", {u"prog", uR"(a"b)"}},
      {uR"(prog a\\"b c")", {u"prog", uR"(a\b c)"}},
      {uR"(prog a\\\"b)", {u"prog", uR"(a\"b)"}},
      {uR"(prog a\\\\"b c")", {u"prog", uR"(a\\b c)"}},
      // Backslashes not before a quote are literal, trailing ones too.
      {uR"(prog a\\b c\)", {u"prog", uR"(a\\b)", uR"(c\)"}},
      {uR"(prog "a b\\")", {u"prog", uR"(a b\)"}},
      {uR"(prog "a b\\\\" c)", {u"prog", uR"(a b\\)", u"c"}},
      // "" inside quotes gives a literal quote and stays quoted.
      {uR"(prog "a""b")", {u"prog", uR"(a"b)"}},
      {uR"(prog "a""b c")", {u"prog", uR"(a"b c)"}},
      {uR"(prog """")", {u"prog", uR"(")"}},
      // Quotes embedded in an argument; an unterminated quote runs to the end.
      {uR"(prog a"b c"d)", {u"prog", u"ab cd"}},
      {uR"(prog "open b  )", {u"prog", u"open b  "}},
      {u"prog \x00e9 \xd83d\xde00", {u"prog", u"\x00e9", u"\xd83d\xde00"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(show(splitThroughWindows(row.line)), show(row.expected)) << show({row.line});
  }
}

TEST(CommandLineToArgvW, EmptyLineGivesTheExecutablePath) {
  char path[4096];
  // readlink writes no terminator and returns the length, so the path is later built from exactly
  // that many bytes.
  ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(got, 0);
  Args args = splitThroughWindows(u"");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], vx::win32::decodeArgumentBytes(std::string(path, static_cast<size_t>(got))));
}

TEST(CommandLineToArgvW, RefusesNullArguments) {
  int count = 0;
  // Cleared before each call, so the code read afterwards can't be left over from an earlier one.
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(nullptr, &count), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

struct DecodeRow {
  std::string bytes;
  std::u16string expected;
};

TEST(CommandLine, DecodesUtf8AndEscapesOtherBytes) {
  // A byte that is not part of well-formed UTF-8 becomes 0xDC00 plus its value, so 0xFF gives
  // U+DCFF. Each byte of a bad sequence is escaped by itself: E2 82 gives two units. The encoded
  // form of U+DC80 is refused as well, otherwise it would decode to the same unit as a raw 0x80
  // byte.
  const DecodeRow rows[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\x00e9"},
      {"\xE4\xB8\xAD", u"\x4e2d"},
      {"\xF0\x9F\x98\x80", u"\xd83d\xde00"},
      {"\xFF", u"\xdcff"},
      {"a\x80z", u"a\xdc80z"},
      {"\xC0\x80", u"\xdcc0\xdc80"},                  // overlong NUL
      {"\xED\xA0\x80", u"\xdced\xdca0\xdc80"},        // an encoded surrogate
      {"\xED\xB2\x80", u"\xdced\xdcb2\xdc80"},        // ... even one of the escapes
      {"\xF4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // above U+10FFFF
      {"\xE2\x82", u"\xdce2\xdc82"},                  // cut short
      {"\xE2\x82\xAC\xE2", u"\x20ac\xdce2"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(show({vx::win32::decodeArgumentBytes(row.bytes)}), show({row.expected})) << row.bytes;
  }
}

// Random argument lists over the characters that matter to quoting.
TEST(CommandLine, QuotingRoundTripsRandomArgumentLists) {
  const char16_t alphabet[] = {u' ', u'\t', u'"', u'\\', u'a', u'Z', u'0', u'\x00e9', u'\x4e2d',
                               u'\xdc80', u'\xdcff', u'\xd800', u'\'', u'^', u'%', u'\n'};
  // The seed is fixed, so each run makes the same lists and a failing round can be repeated.
  std::mt19937 random(20261222);
  auto randomText = [&](bool programName) {
    std::u16string text;
    size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) {
      char16_t c = alphabet[random() % std::size(alphabet)];
      // Quoting drops quotes from a program name, so a name holding one would not come back the
      // same. Skipping it leaves the name a unit shorter.
      if (programName && c == u'"') continue;
      if (c == u'\xd800' && random() % 2) {
        text += u"\xd83d\xde00";  // a pair, besides the lone one
        continue;
      }
      text.push_back(c);
    }
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    Args args;
    args.push_back(randomText(true));
    size_t count = random() % 8;
    for (size_t i = 0; i < count; ++i) args.push_back(randomText(false));
    std::u16string line = vx::win32::quoteCommandLine(args);
    ASSERT_EQ(show(splitThroughWindows(line)), show(args)) << "round " << round << " line " << show({line});
  }
}

// Far longer than the fuzz target's inputs: arguments of tens of thousands
// of units, runs of backslashes before quotes among them, quote and split
// back whole.
TEST(CommandLine, LongArgumentsRoundTrip) {
  const std::u16string backslashes(20000, u'\\');
  const Args args = {u"prog",
                     backslashes,
                     backslashes + u"\"",
                     u"\"" + backslashes + u" \t" + backslashes + u"\"",
                     std::u16string(40000, u'x') + u" y",
                     std::u16string(30000, u'"')};
  const std::u16string line = vx::win32::quoteCommandLine(args);
  // The arguments alone hold 150011 units before any quoting, so a shorter line than this would
  // have lost text.
  ASSERT_GT(line.size(), 140000u);
  // Compared directly, not through show, so a failure doesn't print the whole lists.
  EXPECT_TRUE(splitThroughWindows(line) == args);
  EXPECT_TRUE(vx::win32::splitCommandLine(line) == args);
}

// A quote inside the quoted program name would end it, and a backslash can't escape it there, so
// the name is written without its quotes. Later arguments keep theirs. A name made only of quotes
// becomes an empty argument, not a missing one.
TEST(CommandLine, ProgramNameLosesOnlyItsQuotes) {
  Args args = {uR"(my "odd" prog)", uR"(x"y)", u""};
  Args expected = {u"my odd prog", uR"(x"y)", u""};
  EXPECT_EQ(show(splitThroughWindows(vx::win32::quoteCommandLine(args))), show(expected));
  EXPECT_EQ(show(splitThroughWindows(vx::win32::quoteCommandLine({u"\"\""}))), show({u""}));
}

// Builds the expected line independently from the arguments the kernel reports, each ended by a
// NUL. Two NULs in a row mean an empty argument: a, NUL, NUL, b, NUL gives "a", "" and "b".
std::u16string fromCmdline() {
  FILE* file = std::fopen("/proc/self/cmdline", "rb");
  std::string raw;
  int c;
  while ((c = std::fgetc(file)) != EOF) raw.push_back(static_cast<char>(c));
  std::fclose(file);
  Args args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    args.push_back(vx::win32::decodeArgumentBytes(raw.substr(start, end - start)));
    start = end + 1;
  }
  return vx::win32::quoteCommandLine(args);
}

TEST(GetCommandLineW, IsTheProcessArgumentsQuotedAndMadeOnce) {
  LPWSTR first = GetCommandLineW();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first), fromCmdline());
  // Compares pointers, not text: a later call must hand out the same buffer.
  EXPECT_EQ(GetCommandLineW(), first);
}

// Runs the echo helper with `argv` (argv[0] included) and parses its output.
struct EchoResult {
  // Stays -1 when the helper can't be started, and is -1 too when a signal ends it, so neither
  // passes for exit code 0.
  int status = -1;
  Args args;
};

EchoResult runEcho(const std::vector<std::string>& argv) {
  std::string program = vxtest::buildDir() + "/tests/win32_command_line_echo";
  std::vector<char*> pointers;
  // The pointers refer into argv's own strings, which must outlive the spawn. posix_spawn takes
  // char* entries, hence the cast.
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  int pipeFds[2];
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends close on exec, but the copy that dup2 makes as descriptor 1 does not, so the
  // helper keeps only its standard output.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = 0;
  // The file to run is given apart from argv[0], so a case may pass any program name, even an
  // empty one.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading, or read would never reach the end of the
  // output.
  close(pipeFds[1]);
  EchoResult result;
  if (rc != 0) {
    close(pipeFds[0]);
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, because a helper blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(output);
  std::string line;
  std::getline(lines, line);
  // Without output the count is -1: the loop doesn't run, and the size check below fails with 0
  // against -1.
  int count = std::stoi(line.empty() ? "-1" : line);
  for (int i = 0; i < count && std::getline(lines, line); ++i) {
    std::istringstream units(line);
    std::u16string arg;
    unsigned unit;
    while (units >> std::hex >> unit) arg.push_back(static_cast<char16_t>(unit));
    // An empty line yields no units but is still added, as an empty argument.
    result.args.push_back(arg);
  }
  EXPECT_EQ(static_cast<int>(result.args.size()), count);
  return result;
}

TEST(GetCommandLineW, GivesHostileArgumentsOfARealProcessBack) {
  const std::vector<std::vector<std::string>> cases = {
      {"echo", "plain", "two words", "", "tab\there", "\"quoted\"", "back\\slash", "trail\\", "trail\\\\",
       "\\\"", "a\"\"b", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "bad\xFF", "\xC0\x80", "\xED\xA0\x80",
       "  ", "\"", "\\\\\"\\\\", "new\nline"},
      {"/some dir/with space\\prog", "x"},
      {"", "empty program name"},
      {"tab\tprog"},
  };
  // No case has a quote in argv[0], since the program name can't carry one through the command
  // line.
  for (const auto& argv : cases) {
    EchoResult result = runEcho(argv);
    EXPECT_EQ(result.status, 0);
    Args expected;
    for (const auto& a : argv) expected.push_back(vx::win32::decodeArgumentBytes(a));
    EXPECT_EQ(show(result.args), show(expected));
  }
}

TEST(Win32Faults, CommandLineCallsFailWithTheArmedCode) {
  vx::faults::Scope scope;
  // An armed point fails one call and lets the next through, so each part ends with a call that
  // must succeed.
  vx::faults::arm(vx::faults::Point::GetCommandLineW, 1234);
  SetLastError(0);
  EXPECT_EQ(GetCommandLineW(), nullptr);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_NE(GetCommandLineW(), nullptr);

  // A failed read of the arguments, even once the line is made: the code for
  // its errno, and the file with the system's reason as the words behind it.
  vx::faults::arm(vx::faults::Point::CommandLineRead, EACCES);
  SetLastError(0);
  EXPECT_EQ(GetCommandLineW(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  char words[128];
  VxGetLastErrorDetail(words, sizeof words);
  EXPECT_STREQ(words, "/proc/self/cmdline: Permission denied");
  EXPECT_NE(GetCommandLineW(), nullptr);

  vx::faults::arm(vx::faults::Point::CommandLineToArgvW, 8);
  int count = 0;
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", &count), nullptr);
  EXPECT_EQ(GetLastError(), 8u);
  LPWSTR* vector = CommandLineToArgvW(u"a b", &count);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(count, 2);
  LocalFree(vector);
}

TEST(Win32Faults, LocalFreePassesAreCounted) {
  vx::faults::Scope scope;
  vx::faults::disarm(vx::faults::Point::LocalFree);
  // Compared as a difference, because earlier calls in this process may have been counted already.
  // Passes count even while the point is disarmed.
  uint64_t before = vx::faults::passes(vx::faults::Point::LocalFree);
  int count = 0;
  LocalFree(CommandLineToArgvW(u"a", &count));
  EXPECT_EQ(vx::faults::passes(vx::faults::Point::LocalFree), before + 1);
}

}  // namespace
