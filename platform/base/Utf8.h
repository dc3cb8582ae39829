// Reading UTF-8, one code point at a time: the one decoder of the platform
// and of the tool's programs, which take it before any library of the
// platform is loaded. The rest of the Unicode layer (conversions, case) is
// text/Unicode.h.
//
// Well-formed UTF-8 is Unicode's table of byte sequences: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF. An ill-formed sequence is
// read as its maximal subpart: the longest start of a well-formed sequence
// that it holds, or its first byte alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::unicode {

// What decodeUtf8 gives for an ill-formed sequence: no code point.
inline constexpr char32_t kIllFormed = 0x110000;

// The code point at p[i], bytes below `end` readable; i moves past it, or
// past the maximal subpart of an ill-formed sequence (kIllFormed). A trail
// byte is read only once every byte before it continued the sequence, so
// with end at SIZE_MAX a NUL stops the reading. Inline: the conversions read
// every byte through it.
inline char32_t decodeUtf8At(const unsigned char* p, std::size_t& i, std::size_t end) {
  const unsigned lead = p[i];
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // The ranges of Unicode's table of well-formed sequences: the second byte
  // is narrowed after E0, ED, F0 and F4; every other trail is 80..BF.
  unsigned low = 0x80, high = 0xBF;
  int trails;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trails = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trails = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;       // else overlong
    else if (lead == 0xED) high = 0x9F;  // else a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trails = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;       // else overlong
    else if (lead == 0xF4) high = 0x8F;  // else above U+10FFFF
  } else {
    ++i;  // a trail byte, C0, C1 or F5..FF: a subpart of its own
    return kIllFormed;
  }
  std::size_t k = i + 1;
  for (; trails > 0; --trails) {
    if (k >= end) break;
    const unsigned b = p[k];
    if (b < low || b > high) break;
    c = (c << 6) | (b & 0x3F);
    low = 0x80, high = 0xBF;
    ++k;
  }
  i = k;  // past the sequence, or past its maximal subpart
  return trails == 0 ? c : kIllFormed;
}

// The code point whose UTF-8 form starts at bytes[i], i < bytes.size(); i
// moves past it. For an ill-formed sequence: kIllFormed, and i moves past its
// maximal subpart (one byte at least). Reads only bytes that continue the
// sequence, so it never reads past a NUL byte.
inline char32_t decodeUtf8(std::string_view bytes, std::size_t& i) {
  return decodeUtf8At(reinterpret_cast<const unsigned char*>(bytes.data()), i, bytes.size());
}
// The same over NUL-terminated bytes (bytes[i] not the NUL), for text whose
// length is not known and must not be read ahead.
inline char32_t decodeUtf8(const char* nulTerminated, std::size_t& i) {
  return decodeUtf8At(reinterpret_cast<const unsigned char*>(nulTerminated), i, SIZE_MAX);
}

}  // namespace vx::unicode
