#include "text/Unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

namespace vx::unicode {
namespace {

inline char16_t* putUtf16(char16_t* to, char32_t c) {
  if (c < 0x10000) {
    *to++ = static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
  return to;
}

// UTF-8 into out[0, capacity) (counted only without kWrite), whole
// characters only; a lone surrogate becomes `lone`, or ends the run when
// stopAtLone is set.
template <bool kWrite>
Converted encodeRun(std::u16string_view units, char* out, std::size_t capacity, std::string_view lone,
                    bool stopAtLone) {
  const std::size_t n = units.size();
  const char16_t* u = units.data();
  std::size_t i = 0, used = 0;
  while (i < n) {
    const char16_t c = u[i];
    const std::size_t room = capacity - used;
    if (c < 0x80) {
      // A run of ASCII, as far as the room goes.
      const std::size_t limit = std::min(n - i, room);
      if (limit == 0) break;
      std::size_t k = 0;
      for (; k < limit && u[i + k] < 0x80; ++k) {
        if constexpr (kWrite) out[used + k] = static_cast<char>(u[i + k]);
      }
      i += k, used += k;
      continue;
    }
    if (c < 0x800) {
      if (room < 2) break;
      if constexpr (kWrite) {
        out[used] = static_cast<char>(0xC0 | (c >> 6));
        out[used + 1] = static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i, used += 2;
      continue;
    }
    if (!isSurrogate(c)) {
      if (room < 3) break;
      if constexpr (kWrite) {
        out[used] = static_cast<char>(0xE0 | (c >> 12));
        out[used + 1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[used + 2] = static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i, used += 3;
      continue;
    }
    if (isLeadSurrogate(c) && i + 1 < n && isTrailSurrogate(u[i + 1])) {
      if (room < 4) break;
      if constexpr (kWrite)
        encodeUtf8(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00), out + used);
      i += 2, used += 4;
      continue;
    }
    if (stopAtLone || lone.size() > room) break;
    if constexpr (kWrite) lone.copy(out + used, lone.size());
    ++i, used += lone.size();
  }
  return Converted{i, used};
}

// Whole UTF-16 to UTF-8 into `out` after what it holds: three bytes per
// unit at most. False (and `out` as it was) when a lone surrogate stops it.
bool appendEncoded(std::string& out, std::u16string_view units, bool stopAtLone) {
  const std::size_t start = out.size();
  out.resize(start + 3 * units.size());
  const Converted done = encodeRun<true>(units, out.data() + start, 3 * units.size(), kReplacementUtf8, stopAtLone);
  if (done.units != units.size()) {
    out.resize(start);
    return false;
  }
  out.resize(start + done.bytes);
  return true;
}

// Whole UTF-8 to UTF-16 into `out` after what it holds: never more units
// than bytes. False (and `out` as it was) for ill-formed input under strict.
bool appendDecoded(std::u16string& out, std::string_view bytes, bool strict) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size());
  char16_t* const begin = out.data() + start;
  char16_t* to = begin;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      *to++ = p[i++];
      continue;
    }
    char32_t c = decodeUtf8At(p, i, n);
    if (c == kIllFormed) {
      if (strict) {
        out.resize(start);
        return false;
      }
      c = kReplacement;
    }
    to = putUtf16(to, c);
  }
  out.resize(start + static_cast<std::size_t>(to - begin));
  return true;
}

// ---- case folding ---------------------------------------------------------

// The longest full case folding is three code points.
constexpr int kMaxFold = 3;

// The UTF-16 units of a text's full case folding, one at a time.
class FoldedUnits {
 public:
  explicit FoldedUnits(std::u16string_view text) : text_(text) {}

  // The next unit, or -1 at the end.
  int next() {
    if (at_ < count_) return pending_[at_++];
    if (i_ == text_.size()) return -1;
    const char16_t u = text_[i_];
    if (u < 0x80) {
      ++i_;
      return foldAscii(u);
    }
    const char32_t c = decodeUtf16(text_, i_);
    if (isSurrogate(c)) return static_cast<int>(c);  // a lone surrogate stands for itself
    utf8proc_int32_t folded[kMaxFold * 2];
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, kMaxFold * 2, UTF8PROC_CASEFOLD, nullptr);
    count_ = at_ = 0;
    if (n < 1 || n > kMaxFold * 2) {
      count_ = static_cast<uint8_t>(putUtf16(pending_, c) - pending_);
    } else {
      char16_t* to = pending_;
      for (utf8proc_ssize_t k = 0; k < n; ++k) to = putUtf16(to, static_cast<char32_t>(folded[k]));
      count_ = static_cast<uint8_t>(to - pending_);
    }
    return pending_[at_++];
  }

  // Whether no folded unit is pending: the next unit starts a code point.
  bool atCodePoint() const { return at_ == count_; }
  std::size_t position() const { return i_; }
  void skip() { ++i_; }

  static int foldAscii(char16_t u) { return (u >= u'A' && u <= u'Z') ? u + (u'a' - u'A') : u; }

 private:
  std::u16string_view text_;
  std::size_t i_ = 0;
  char16_t pending_[kMaxFold * 2 * 2];
  uint8_t at_ = 0, count_ = 0;
};

}  // namespace

char32_t decodeUtf16(std::u16string_view units, std::size_t& i) {
  const char16_t u = units[i++];
  if (isLeadSurrogate(u) && i < units.size() && isTrailSurrogate(units[i])) {
    return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i++]) - 0xDC00);
  }
  return u;
}

std::size_t encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    char16_t units[2];
    putUtf16(units, c);
    out.append(units, 2);
  }
}

bool appendUtf8ToUtf16(std::u16string& out, std::string_view bytes) { return appendDecoded(out, bytes, true); }

bool appendUtf16ToUtf8(std::string& out, std::u16string_view units) { return appendEncoded(out, units, true); }

void appendUtf8ToUtf16Replacing(std::u16string& out, std::string_view bytes) { appendDecoded(out, bytes, false); }

void appendUtf16ToUtf8Replacing(std::string& out, std::u16string_view units) { appendEncoded(out, units, false); }

std::u16string utf8ToUtf16Replacing(std::string_view bytes) {
  std::u16string out;
  appendDecoded(out, bytes, false);
  return out;
}

std::string utf16ToUtf8Replacing(std::u16string_view units) {
  std::string out;
  appendEncoded(out, units, false);
  return out;
}

Converted utf16ToUtf8Bounded(std::u16string_view units, char* out, std::size_t capacity,
                             std::string_view loneSurrogate) {
  if (out == nullptr) return encodeRun<false>(units, nullptr, capacity, loneSurrogate, false);
  return encodeRun<true>(units, out, capacity, loneSurrogate, false);
}

int compareCaseFolded(std::u16string_view a, std::u16string_view b) {
  FoldedUnits x(a), y(b);
  for (;;) {
    if (x.atCodePoint() && y.atCodePoint()) {
      // Both at the start of a code point: equal units (no surrogate, so a
      // whole code point each) fold alike, and ASCII folds without lookup.
      std::size_t i = x.position(), j = y.position();
      while (i < a.size() && j < b.size()) {
        const char16_t p = a[i], q = b[j];
        if (p != q || isSurrogate(p)) {
          if (p >= 0x80 || q >= 0x80) break;
          const int fp = FoldedUnits::foldAscii(p), fq = FoldedUnits::foldAscii(q);
          if (fp != fq) return fp - fq;
        }
        x.skip(), y.skip();
        ++i, ++j;
      }
    }
    const int p = x.next(), q = y.next();
    if (p != q) return p - q;  // the end (-1) orders before any unit
    if (p < 0) return 0;
  }
}

}  // namespace vx::unicode
