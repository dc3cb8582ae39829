// CommandLineToArgvW and the quoting behind GetCommandLineW.
// Input, first byte: 0 = a raw command line, split; else an argument vector
// (arguments separated by NUL bytes, first the program name) that is decoded
// as the process's arguments are, quoted, split again and compared.
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "services/win32/CommandLine.h"
#include "win32/Windows.h"

namespace {

using vx::win32::decodeArgumentBytes;
using vx::win32::quoteCommandLine;
using vx::win32::splitCommandLine;

// The decoder's result checked without sharing its code, through ICU:
// - a round trip: U+DC80..U+DCFF back to the byte each escapes, every other
//   run to UTF-8 (u_strToUTF8, which refuses any other lone surrogate),
//   gives the input exactly;
// - ICU's U8_NEXT, position by position, agrees on where a well-formed
//   sequence stands (and which code point it is) and where bytes are ill-formed,
//   whose every byte is escaped;
// - for input that u_strFromUTF8 accepts, the decode is ICU's result.
void checkDecoded(const std::string& bytes, const std::u16string& decoded) {
  std::string back;
  std::size_t run = 0;
  auto flush = [&](std::size_t end) {
    std::string piece;
    FUZZ_CHECK(fuzzsupport::strictUtf16ToUtf8(std::u16string_view(decoded).substr(run, end - run), piece));
    back += piece;
  };
  const auto units = reinterpret_cast<const UChar*>(decoded.data());
  const auto count = static_cast<int32_t>(decoded.size());
  for (int32_t k = 0; k < count;) {
    const int32_t at = k;
    UChar32 c;
    U16_NEXT(units, k, count, c);  // a pair's trail is no escape
    if (!U_IS_SURROGATE(c)) continue;
    FUZZ_CHECK(c >= 0xDC80 && c <= 0xDCFF);  // no other lone surrogate comes out
    flush(static_cast<std::size_t>(at));
    back.push_back(static_cast<char>(c - 0xDC00));
    run = static_cast<std::size_t>(k);
  }
  flush(decoded.size());
  FUZZ_CHECK(back == bytes);

  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  std::size_t at = 0;  // in `decoded`
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0) {
      UChar units[2];
      int32_t length = 0;
      U16_APPEND_UNSAFE(units, length, c);
      FUZZ_CHECK(decoded.compare(at, static_cast<std::size_t>(length), reinterpret_cast<const char16_t*>(units),
                                 static_cast<std::size_t>(length)) == 0);
      at += static_cast<std::size_t>(length);
    } else {
      for (int32_t k = start; k < i; ++k) {
        FUZZ_CHECK(at < decoded.size() && decoded[at] == 0xDC00 + p[k]);
        ++at;
      }
    }
  }
  FUZZ_CHECK(at == decoded.size());

  std::u16string strict;
  if (fuzzsupport::strictUtf8ToUtf16(bytes, strict)) FUZZ_CHECK(decoded == strict);
}

// The block CommandLineToArgvW gives, compared with the plain split.
void checkArgv(const std::u16string& line, const std::vector<std::u16string>& expected) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  FUZZ_CHECK(argv != nullptr);
  if (line.empty()) {
    // The executable's path stands in for the program name.
    FUZZ_CHECK(count == 1);
  } else {
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    for (int k = 0; k < count; ++k) {
      FUZZ_CHECK(argv[k] != nullptr);
      FUZZ_CHECK(std::u16string_view(argv[k]) == expected[static_cast<std::size_t>(k)]);
    }
  }
  FUZZ_CHECK(LocalFree(argv) == nullptr);
}

void splitRawLine(const uint8_t* bytes, std::size_t size) {
  std::u16string line = fuzzsupport::bytesToUnits(std::string_view(reinterpret_cast<const char*>(bytes), size));
  // The wide line ends at its first NUL, as a C string does.
  line.resize(std::u16string_view(line.c_str()).size());
  const std::vector<std::u16string> arguments = splitCommandLine(line);
  for (const auto& a : arguments) FUZZ_CHECK(a.find(u'\0') == std::u16string::npos);
  checkArgv(line, arguments);
  // Quoting what a split gave and splitting again is stable.
  if (!arguments.empty()) {
    std::vector<std::u16string> expected = arguments;
    std::erase(expected[0], u'"');  // an unquoted program name may hold one; quoting drops it
    const std::u16string again = quoteCommandLine(arguments);
    FUZZ_CHECK(splitCommandLine(again) == expected);
  }
}

void roundTripVector(const uint8_t* bytes, std::size_t size) {
  std::vector<std::string> raw(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0) {
      raw.emplace_back();
    } else {
      raw.back().push_back(static_cast<char>(bytes[i]));
    }
  }
  std::vector<std::u16string> arguments;
  for (const std::string& r : raw) {
    std::u16string decoded = decodeArgumentBytes(r);
    checkDecoded(r, decoded);
    arguments.push_back(std::move(decoded));
  }
  const std::u16string line = quoteCommandLine(arguments);
  FUZZ_CHECK(line.find(u'\0') == std::u16string::npos);
  std::vector<std::u16string> expected = arguments;
  std::u16string& program = expected[0];
  std::erase(program, u'"');  // the program name cannot hold a quote
  FUZZ_CHECK(splitCommandLine(line) == expected);
  checkArgv(line, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  if (bytes[0] == 0) {
    splitRawLine(bytes + 1, size - 1);
  } else {
    roundTripVector(bytes + 1, size - 1);
  }
  return 0;
}
