// Helpers shared by the fuzz targets: a reference codec built on ICU (so the
// targets check the platform against an oracle that shares no code with it;
// ICU is a dependency of the fuzz tree only), the mapping of fuzzer bytes to
// UTF-16, and a check that stops on a broken property with a message
// libFuzzer records as a crash.
#pragma once

#include <unicode/ustring.h>
#include <unicode/utf16.h>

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

// The reference codec: ICU's conversions, so that no oracle shares code
// with the platform's own Unicode layer that it checks.

inline const UChar* icuUnits(std::u16string_view text) { return reinterpret_cast<const UChar*>(text.data()); }
inline UChar* icuUnits(std::u16string& text) { return reinterpret_cast<UChar*>(text.data()); }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) to
// UTF-16 through u_strFromUTF8. False for ill-formed input.
inline bool strictUtf8ToUtf16(std::string_view bytes, std::u16string& out) {
  out.assign(bytes.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(icuUnits(out), static_cast<int32_t>(out.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// UTF-8 to UTF-16 with U+FFFD for each maximal subpart of an ill-formed
// sequence, through u_strFromUTF8WithSub.
inline std::u16string utf8ToUtf16Replacing(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(icuUnits(out), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &error);
  FUZZ_CHECK(U_SUCCESS(error));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// UTF-16 to UTF-8 with `substitute` for each lone surrogate (U_SENTINEL: a
// lone surrogate fails), through u_strToUTF8WithSub. False on failure.
inline bool icuToUtf8(std::u16string_view text, UChar32 substitute, std::string& out) {
  out.assign(3 * text.size(), '\0');  // three bytes per unit at most
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, icuUnits(text),
                     static_cast<int32_t>(text.size()), substitute, nullptr, &error);
  if (U_FAILURE(error)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// Strict UTF-16 to UTF-8 through u_strToUTF8: false for a lone surrogate.
inline bool strictUtf16ToUtf8(std::u16string_view text, std::string& out) {
  out.assign(3 * text.size(), '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, icuUnits(text),
              static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// The number of leading units before the first lone surrogate, by ICU's
// U16_NEXT.
inline std::size_t unitsBeforeLoneSurrogate(std::u16string_view text) {
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U16_NEXT(icuUnits(text), i, n, c);
    if (U_IS_SURROGATE(c)) return static_cast<std::size_t>(at);
  }
  return text.size();
}

// UTF-16 to UTF-8 up to the first lone surrogate; `units` tells how many
// code units were converted.
inline std::string utf16ToUtf8Prefix(std::u16string_view text, std::size_t* units = nullptr) {
  const std::size_t good = unitsBeforeLoneSurrogate(text);
  std::string out;
  FUZZ_CHECK(strictUtf16ToUtf8(text.substr(0, good), out));
  if (units != nullptr) *units = good;
  return out;
}

// UTF-16 to UTF-8 with `substitute` (a code point) for each lone surrogate.
inline std::string utf16ToUtf8Replacing(std::u16string_view text, UChar32 substitute = 0xFFFD) {
  std::string out;
  FUZZ_CHECK(icuToUtf8(text, substitute, out));
  return out;
}

inline bool hasLoneSurrogate(std::u16string_view text) {
  std::string ignored;
  return !strictUtf16ToUtf8(text, ignored);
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
