// CommandLineToArgvW and the quoting behind GetCommandLineW.
// Input, first byte: 0 = a raw command line, split; else an argument vector
// (arguments separated by NUL bytes, first the program name) that is decoded
// as the process's arguments are, quoted, split again and compared.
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

// The bytes back from decodeArgumentBytes: lone surrogates U+DC80..U+DCFF
// stand for the byte they escape, everything else is UTF-8.
std::string encodeArgument(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      fuzzsupport::appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));
    } else {
      FUZZ_CHECK(!(c >= 0xD800 && c <= 0xDFFF));  // no other lone surrogate comes out
      fuzzsupport::appendUtf8(out, c);
    }
  }
  return out;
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
    FUZZ_CHECK(encodeArgument(decoded) == r);  // no byte lost
    std::u16string strict;
    if (fuzzsupport::strictUtf8ToUtf16(r, strict)) FUZZ_CHECK(decoded == strict);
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
