// Helpers shared by the fuzz targets: a reference UTF-8 codec that uses no
// ICU (so the targets check the platform against an independent oracle), the
// mapping of fuzzer bytes to UTF-16, and a check that stops on a broken
// property with a message libFuzzer records as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzzsupport::fail(#condition, __FILE__, __LINE__))

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) to
// UTF-16. False for ill-formed input.
inline bool strictUtf8ToUtf16(std::string_view bytes, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    char32_t value, minimum;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = (value << 6) | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return true;
}

inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 to UTF-8 up to the first lone surrogate; `units` tells how many
// code units were converted.
inline std::string utf16ToUtf8Prefix(std::u16string_view text, std::size_t* units = nullptr) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      break;
    } else {
      appendUtf8(out, c);
      ++i;
    }
  }
  if (units != nullptr) *units = i;
  return out;
}

// UTF-16 to UTF-8 with `stand` in place of each lone surrogate.
inline std::string utf16ToUtf8Replacing(std::u16string_view text, std::string_view stand = "\xEF\xBF\xBD") {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    out += utf16ToUtf8Prefix(text.substr(i), &n);
    i += n;
    if (i < text.size()) {
      out += stand;
      ++i;
    }
  }
  return out;
}

inline bool hasLoneSurrogate(std::u16string_view text) {
  std::size_t units = 0;
  utf16ToUtf8Prefix(text, &units);
  return units != text.size();
}

// Fuzzer bytes to UTF-16 that stays readable in a corpus: a byte below 0xF0
// is the unit of that value; 0xF0..0xFF takes the next two bytes as one raw
// unit (any value, lone surrogates included).
inline std::u16string bytesToUnits(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0xF0 && i + 2 < bytes.size()) {
      out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                          static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace fuzzsupport
