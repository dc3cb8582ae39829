#include "base/Escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using vx::escape::Rules;

// The rules of each writer that escapes: the console log, the closing
// line's reason, corvane-post's and the launcher's usage errors.
constexpr Rules kConsoleLog{.namesLineBreaks = true, .upperCaseHex = false, .escapesIllFormed = false};
constexpr Rules kClosingLine{.namesLineBreaks = true, .upperCaseHex = true, .escapesIllFormed = false};
constexpr Rules kPostArgument{.namesLineBreaks = false, .upperCaseHex = true, .escapesIllFormed = false};
constexpr Rules kLauncherArgument{.namesLineBreaks = false, .upperCaseHex = true, .escapesIllFormed = true};

struct Row {
  const char* what;
  Rules rules;
  std::string_view text;
  std::string written;
  std::size_t most = SIZE_MAX;
  bool whole = true;  // what appendText returns
};

// Every class of byte and character under every writer's rules, and the
// cut: one table over the one function.
TEST(Escape, EachWritersRulesOverEveryClassOfText) {
  using namespace std::string_view_literals;
  const Row rows[] = {
      {"line breaks by name", kConsoleLog, "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"line breaks by name, upper case", kClosingLine, "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"line breaks as hex", kPostArgument, "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"NUL", kConsoleLog, "nul \0 in"sv, "nul \\x00 in"},
      {"C0 controls", kConsoleLog, "\x01\x1f", "\\x01\\x1f"},
      {"an escape sequence", kConsoleLog, "\x1b[31mred", "\\x1b[31mred"},
      {"an escape sequence, upper case", kPostArgument, "a\nb\x1B[2J\xC2\x9B", "a\\x0Ab\\x1B[2J\\x9B"},
      {"DEL", kConsoleLog, "del \x7f", "del \\x7f"},
      {"DEL, upper case", kClosingLine, "del \x7f", "del \\x7F"},
      {"C1 controls", kConsoleLog, "C1 \xC2\x85 \xC2\x9F", "C1 \\x85 \\x9f"},
      {"no-break space is no control", kConsoleLog, "no-break\xC2\xA0space", "no-break\xC2\xA0space"},
      {"backslash as it is", kConsoleLog, "back\\slash \\n kept", "back\\slash \\n kept"},
      {"characters beyond ASCII", kLauncherArgument, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a forged line", kConsoleLog, "forged\n2026-12-22 15:48:11.123 plan-observer[1:1] x",
       "forged\\n2026-12-22 15:48:11.123 plan-observer[1:1] x"},
      {"bytes that are not UTF-8, kept", kClosingLine, "\x01\xFF\xC2\x9B\xC3\xA9 \xE2\x82 \xED\xA0\x80 \xC2",
       "\\x01\xFF\\x9B\xC3\xA9 \xE2\x82 \xED\xA0\x80 \xC2"},
      {"bytes that are not UTF-8, escaped", kLauncherArgument, "\x01\xFF\xC2\x9B\xC3\xA9 \xE2\x82 \xED\xA0\x80 \xC2",
       "\\x01\\xFF\\x9B\xC3\xA9 \\xE2\\x82 \\xED\\xA0\\x80 \\xC2"},
      {"a C1 control after a broken sequence", kPostArgument, "\xE2\xC2\x85", "\xE2\\x85"},
      {"empty", kLauncherArgument, "", ""},
      // The cut: before the first character that starts past `most`.
      {"shorter than the cut", kLauncherArgument, "12345", "12345", 5},
      {"cut", kLauncherArgument, "123456", "123456", 5, true},
      {"cut before what is left", kLauncherArgument, "1234567", "123456", 5, false},
      {"cut after a whole escape", kLauncherArgument, "1234\x01xyz", "1234\\x01", 5, false},
      {"cut after a whole character", kLauncherArgument, "12345\xF0\x9F\x98\x80!", "12345\xF0\x9F\x98\x80", 5, false},
      {"cut between the bytes of a broken sequence", kLauncherArgument, "12345\xE2\x82!", "12345\\xE2", 5, false},
      {"one character at least", kLauncherArgument, "abc", "a", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out;
    EXPECT_EQ(vx::escape::appendText(out, row.text, row.rules, row.most), row.whole);
    EXPECT_EQ(out, row.written);
  }
}

// A code point at a time, as the console log escapes its UTF-16 text:
// true and the escape for a control, false and nothing for the rest.
TEST(Escape, OneCodePointIsEscapedOnlyWhenItIsAControl) {
  const struct {
    char32_t c;
    const char* written;  // null: not a control
  } rows[] = {
      {0x00, "\\x00"}, {'\t', "\\t"},   {'\n', "\\n"},   {'\r', "\\r"},   {0x1F, "\\x1f"},
      {0x20, nullptr}, {'~', nullptr},  {0x7F, "\\x7f"}, {0x80, "\\x80"}, {0x9F, "\\x9f"},
      {0xA0, nullptr}, {0xD800, nullptr}, {0xFFFD, nullptr}, {0x10FFFF, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.c));
    std::string out = "<";
    EXPECT_EQ(vx::escape::appendControl(out, row.c, kConsoleLog), row.written != nullptr);
    EXPECT_EQ(out, std::string("<") + (row.written != nullptr ? row.written : ""));
  }
}

}  // namespace
