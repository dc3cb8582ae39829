#include "text/Format.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <type_traits>

#include "text/Unicode.h"
#include "vexbase/Arguments.h"

namespace vx {
namespace {

// Widths and precisions above this are not taken as directives: such a
// directive is written as it stands instead of allocating gigabytes.
constexpr int kMaxField = 1 << 20;

constexpr std::u16string_view kNull = u"(null)";

enum class Length : uint8_t { None, hh, h, l, ll, z, j, t, L };

struct Specifier {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  bool widthStar = false, precisionStar = false, hasPrecision = false;
  bool fieldTooLarge = false;
  int width = 0;
  int precision = 0;
  Length length = Length::None;
  char16_t conversion = 0;
};

// The caller's list, copied so that the caller's own stays untouched.
struct ArgumentList {
  va_list ap;
  DescribeObject describe;
};

void describeByAddress(std::u16string& out, const void* object) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "<object %p>", object);
  if (n > 0) out.append(text, text + n);
}


bool isFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads decimal digits at `i`; a value above kMaxField marks the specifier.
int readNumber(std::u16string_view format, std::size_t& i, Specifier& specifier) {
  int value = 0;
  while (i < format.size() && isDigit(format[i])) {
    if (value <= kMaxField) value = value * 10 + (format[i] - u'0');
    ++i;
  }
  if (value > kMaxField) specifier.fieldTooLarge = true;
  return value;
}

// Parses the directive after its '%' (at `i`). False when the format ends
// before the conversion character.
bool parseSpec(std::u16string_view format, std::size_t& i, Specifier& specifier) {
  const std::size_t n = format.size();
  for (; i < n && isFlag(format[i]); ++i) {
    switch (format[i]) {
      case u'-': specifier.minus = true; break;
      case u'+': specifier.plus = true; break;
      case u' ': specifier.space = true; break;
      case u'#': specifier.hash = true; break;
      default: specifier.zero = true; break;
    }
  }
  if (i < n && format[i] == u'*') {
    specifier.widthStar = true;
    ++i;
  } else {
    specifier.width = readNumber(format, i, specifier);
  }
  if (i < n && format[i] == u'.') {
    ++i;
    specifier.hasPrecision = true;
    if (i < n && format[i] == u'*') {
      specifier.precisionStar = true;
      ++i;
    } else {
      specifier.precision = readNumber(format, i, specifier);
    }
  }
  if (i < n) {
    switch (format[i]) {
      case u'h':
        ++i;
        specifier.length = Length::h;
        if (i < n && format[i] == u'h') { specifier.length = Length::hh; ++i; }
        break;
      case u'l':
        ++i;
        specifier.length = Length::l;
        if (i < n && format[i] == u'l') { specifier.length = Length::ll; ++i; }
        break;
      case u'z': specifier.length = Length::z; ++i; break;
      case u'j': specifier.length = Length::j; ++i; break;
      case u't': specifier.length = Length::t; ++i; break;
      case u'L': specifier.length = Length::L; ++i; break;
      default: break;
    }
  }
  if (i >= n) return false;
  specifier.conversion = format[i++];
  return true;
}

bool isIntegerLength(Length length) { return length != Length::L; }

// Whether the conversion with its length modifier is one this engine knows.
bool isKnown(const Specifier& specifier) {
  const Length len = specifier.length;
  switch (specifier.conversion) {
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      return isIntegerLength(len);
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      return len == Length::None || len == Length::l || len == Length::L;
    case u'c': case u's':
      return len == Length::None || len == Length::l;
    case u'C': case u'S': case u'@': case u'p':
      return len == Length::None;
    case u'%':
      return true;
    default:
      return false;
  }
}

// ---- numbers through snprintf ------------------------------------------

const char* lengthText(Length length) {
  switch (length) {
    case Length::hh: return "hh";
    case Length::h: return "h";
    case Length::l: return "l";
    case Length::ll: return "ll";
    case Length::z: return "z";
    case Length::j: return "j";
    case Length::t: return "t";
    case Length::L: return "L";
    case Length::None: break;
  }
  return "";
}

// The single directive for snprintf, * already resolved.
// `out` holds at least 64 characters: "%", five flags, two numbers of at most
// seven digits, ".", two length characters, the conversion, NUL.
void buildDirective(const Specifier& specifier, char* out) {
  *out++ = '%';
  if (specifier.minus) *out++ = '-';
  if (specifier.plus) *out++ = '+';
  if (specifier.space) *out++ = ' ';
  if (specifier.hash) *out++ = '#';
  if (specifier.zero) *out++ = '0';
  if (specifier.width > 0) out = std::to_chars(out, out + 12, specifier.width).ptr;
  if (specifier.hasPrecision) {
    *out++ = '.';
    out = std::to_chars(out, out + 12, specifier.precision).ptr;
  }
  for (const char* length = lengthText(specifier.length); *length != 0; ++length) *out++ = *length;
  *out++ = static_cast<char>(specifier.conversion);
  *out = 0;
}

template <typename T>
void appendNumber(std::u16string& out, const Specifier& specifier, T value) {
  char directive[64];
  buildDirective(specifier, directive);
  char small[128];
  int n = std::snprintf(small, sizeof small, directive, value);
  if (n < 0) return;
  const char* text = small;
  std::string large;
  if (static_cast<std::size_t>(n) >= sizeof small) {
    large.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(large.data(), large.size(), directive, value);
    text = large.data();
  }
  out.append(text, text + n);  // snprintf's output is ASCII
}

template <typename Signed, typename Unsigned>
void appendInteger(std::u16string& out, const Specifier& specifier, ArgumentList& args) {
  if (specifier.conversion == u'd' || specifier.conversion == u'i') {
    appendNumber(out, specifier, va_arg(args.ap, Signed));
  } else {
    appendNumber(out, specifier, va_arg(args.ap, Unsigned));
  }
}

void appendIntegerDirective(std::u16string& out, const Specifier& specifier, ArgumentList& args) {
  switch (specifier.length) {
    case Length::l: appendInteger<long, unsigned long>(out, specifier, args); break;
    case Length::ll: appendInteger<long long, unsigned long long>(out, specifier, args); break;
    case Length::z: appendInteger<std::make_signed_t<std::size_t>, std::size_t>(out, specifier, args); break;
    case Length::j: appendInteger<intmax_t, uintmax_t>(out, specifier, args); break;
    case Length::t: appendInteger<ptrdiff_t, std::make_unsigned_t<ptrdiff_t>>(out, specifier, args); break;
    default: appendInteger<int, unsigned>(out, specifier, args); break;  // hh, h: promoted to int
  }
}

// ---- text ---------------------------------------------------------------

// One code point given as a number: anything that is no scalar value
// (negative, a surrogate, above U+10FFFF) as U+FFFD.
void appendCodePoint(std::u16string& out, long long c) {
  unicode::appendUtf16(out, c < 0 || c > 0x10FFFF ? unicode::kReplacement : static_cast<char32_t>(c));
}

bool isPairAt(std::u16string_view text, std::size_t lead) {
  return lead + 1 < text.size() && unicode::isLeadSurrogate(text[lead]) && unicode::isTrailSurrogate(text[lead + 1]);
}

// Limit for the text conversions: the precision, or no limit.
std::size_t unitLimit(const Specifier& specifier) {
  return specifier.hasPrecision ? static_cast<std::size_t>(specifier.precision) : SIZE_MAX;
}

// A view cut to the precision, never between the halves of a pair.
std::u16string_view cutToPrecision(std::u16string_view text, const Specifier& specifier) {
  std::size_t limit = unitLimit(specifier);
  if (text.size() <= limit) return text;
  if (limit > 0 && isPairAt(text, limit - 1)) --limit;
  return text.substr(0, limit);
}

void appendUtf16Bounded(std::u16string& out, const char16_t* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  // Stopped by the precision right after a lead unit: its trail may follow,
  // but reading it would pass the precision, so the lead is left out.
  if (n == limit && n > 0 && unicode::isLeadSurrogate(text[n - 1])) --n;
  out.append(text, n);
}

void appendWideBounded(std::u16string& out, const wchar_t* text, std::size_t limit) {
  std::size_t units = 0;
  for (const wchar_t* p = text; units < limit && *p != 0; ++p) {
    const auto c = static_cast<long long>(*p);
    const std::size_t need = (c > 0xFFFF && c <= 0x10FFFF) ? 2 : 1;
    if (units + need > limit) break;
    appendCodePoint(out, c);
    units += need;
  }
}

// Cuts what was appended since `start` to the precision, never between the
// halves of a pair.
void cutAppendedToPrecision(std::u16string& out, std::size_t start, const Specifier& specifier) {
  std::size_t limit = unitLimit(specifier);
  if (out.size() - start <= limit) return;
  if (limit > 0 && isPairAt(out, start + limit - 1)) --limit;
  out.resize(start + limit);
}

void appendTextDirective(std::u16string& out, const Specifier& specifier, ArgumentList& args) {
  const std::size_t start = out.size();
  switch (specifier.conversion) {
    case u'@': {
      const void* object = va_arg(args.ap, const void*);
      if (object == nullptr) {
        out.append(cutToPrecision(kNull, specifier));
      } else {
        args.describe(out, object);
        cutAppendedToPrecision(out, start, specifier);
      }
      break;
    }
    case u'S': {
      const auto* text = va_arg(args.ap, const char16_t*);
      if (text == nullptr) {
        out.append(cutToPrecision(kNull, specifier));
      } else {
        appendUtf16Bounded(out, text, unitLimit(specifier));
      }
      break;
    }
    case u's': {
      if (specifier.length == Length::l) {
        const auto* text = va_arg(args.ap, const wchar_t*);
        if (text == nullptr) {
          out.append(cutToPrecision(kNull, specifier));
        } else {
          appendWideBounded(out, text, unitLimit(specifier));
        }
      } else {
        const auto* text = va_arg(args.ap, const char*);
        if (text == nullptr) {
          out.append(cutToPrecision(kNull, specifier));
        } else {
          appendUtf8Bounded(out, text, unitLimit(specifier));
        }
      }
      break;
    }
    case u'c': {
      if (specifier.length == Length::l) {
        appendCodePoint(out, static_cast<long long>(va_arg(args.ap, wint_t)));
      } else {
        // One byte: ASCII as it is; a lone byte above it is no UTF-8.
        const auto byte = static_cast<unsigned char>(va_arg(args.ap, int));
        out.push_back(byte < 0x80 ? char16_t(byte) : u'\uFFFD');
      }
      break;
    }
    case u'C':
      appendCodePoint(out, static_cast<long long>(va_arg(args.ap, int)));
      break;
    default:
      break;
  }
  const std::size_t units = out.size() - start;
  const auto width = static_cast<std::size_t>(specifier.width);
  if (units < width) {
    if (specifier.minus) {
      out.append(width - units, u' ');
    } else {
      out.insert(start, width - units, u' ');
    }
  }
}

// Reads the * width and precision; a value above kMaxField marks the specifier,
// as a written one does.
void readStars(Specifier& specifier, ArgumentList& args) {
  if (specifier.widthStar) {
    int width = va_arg(args.ap, int);
    if (width < 0) {
      specifier.minus = true;
      width = width == INT_MIN ? INT_MAX : -width;
    }
    specifier.width = width;
    if (width > kMaxField) specifier.fieldTooLarge = true;
  }
  if (specifier.precisionStar) {
    const int precision = va_arg(args.ap, int);
    specifier.hasPrecision = precision >= 0;
    specifier.precision = precision < 0 ? 0 : precision;
    if (precision > kMaxField) specifier.fieldTooLarge = true;
  }
}

// Takes a refused directive's argument without formatting it, so the
// directives after it still read their own.
void skipArgument(const Specifier& specifier, ArgumentList& args) {
  switch (specifier.conversion) {
    case u'%':
      return;
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      switch (specifier.length) {
        case Length::l: (void)va_arg(args.ap, long); return;
        case Length::ll: (void)va_arg(args.ap, long long); return;
        case Length::z: (void)va_arg(args.ap, std::size_t); return;
        case Length::j: (void)va_arg(args.ap, intmax_t); return;
        case Length::t: (void)va_arg(args.ap, ptrdiff_t); return;
        default: (void)va_arg(args.ap, int); return;
      }
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (specifier.length == Length::L) {
        (void)va_arg(args.ap, long double);
      } else {
        (void)va_arg(args.ap, double);
      }
      return;
    case u'c':
      if (specifier.length == Length::l) {
        (void)va_arg(args.ap, wint_t);
      } else {
        (void)va_arg(args.ap, int);
      }
      return;
    case u'C':
      (void)va_arg(args.ap, int);
      return;
    default:  // p @ S s: one pointer
      (void)va_arg(args.ap, void*);
      return;
  }
}

void appendDirective(std::u16string& out, Specifier& specifier, ArgumentList& args) {
  switch (specifier.conversion) {
    case u'%':
      out.push_back(u'%');
      return;
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      appendIntegerDirective(out, specifier, args);
      return;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (specifier.length == Length::L) {
        appendNumber(out, specifier, va_arg(args.ap, long double));
      } else {
        appendNumber(out, specifier, va_arg(args.ap, double));
      }
      return;
    case u'p':
      appendNumber(out, specifier, va_arg(args.ap, void*));
      return;
    default:
      appendTextDirective(out, specifier, args);
      return;
  }
}

void appendDirectives(std::u16string& out, std::u16string_view format, ArgumentList& args) {
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t next = i;
    while (next < n && format[next] != u'%') ++next;
    out.append(format.substr(i, next - i));
    if (next == n) break;
    const std::size_t start = next;
    i = next + 1;
    Specifier specifier;
    if (!parseSpec(format, i, specifier)) {
      out.append(format.substr(start));  // an unfinished directive at the end
      break;
    }
    if (!isKnown(specifier)) {  // takes no argument: written as it stands
      out.append(format.substr(start, i - start));
      continue;
    }
    readStars(specifier, args);
    if (specifier.fieldTooLarge) {
      // A width or precision (written or *) above the limit: written as it
      // stands, its argument taken so the rest stay in step.
      skipArgument(specifier, args);
      out.append(format.substr(start, i - start));
      continue;
    }
    appendDirective(out, specifier, args);
  }
}

}  // namespace

void appendFormat(std::u16string& out, std::u16string_view format, va_list arguments, DescribeObject describe) {
  ArgumentList args;
  args.describe = describe != nullptr ? describe : describeByAddress;
  va_copy(args.ap, arguments);
  VX_ENDING_ARGUMENTS(args.ap, appendDirectives(out, format, args));
}

void appendUtf8Bounded(std::u16string& out, const char* nulTerminated, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (units < maxUnits && nulTerminated[i] != 0) {
    std::size_t next = i;
    char32_t c = unicode::decodeUtf8(nulTerminated, next);
    if (c == unicode::kIllFormed) c = unicode::kReplacement;
    const std::size_t need = c >= 0x10000 ? 2 : 1;
    if (units + need > maxUnits) break;
    unicode::appendUtf16(out, c);
    units += need;
    i = next;
  }
}

}  // namespace vx
