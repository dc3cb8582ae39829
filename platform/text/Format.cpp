#include "text/Format.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <type_traits>

#include "vexbase/VxString.h"

namespace vx {
namespace {

// Widths and precisions above this are not taken as directives: such a
// directive is written as it stands instead of allocating gigabytes.
constexpr int kMaxField = 1 << 20;

constexpr std::u16string_view kNull = u"(null)";

enum class Length : uint8_t { None, hh, h, l, ll, z, j, t, L };

struct Spec {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  bool widthStar = false, precisionStar = false, hasPrecision = false;
  bool fieldTooLarge = false;
  int width = 0;
  int precision = 0;
  Length length = Length::None;
  char16_t conversion = 0;
};

// Holds a copy of the caller's list so the caller's own stays untouched,
// and ends it also when a description raises.
struct ArgumentList {
  va_list ap;
  explicit ArgumentList(va_list arguments) { va_copy(ap, arguments); }
  ~ArgumentList() { va_end(ap); }
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;
};

bool isFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads decimal digits at `i`; a value above kMaxField marks the spec.
int readNumber(std::u16string_view format, std::size_t& i, Spec& spec) {
  int value = 0;
  while (i < format.size() && isDigit(format[i])) {
    if (value <= kMaxField) value = value * 10 + (format[i] - u'0');
    ++i;
  }
  if (value > kMaxField) spec.fieldTooLarge = true;
  return value;
}

// Parses the directive after its '%' (at `i`). False when the format ends
// before the conversion character.
bool parseSpec(std::u16string_view format, std::size_t& i, Spec& spec) {
  const std::size_t n = format.size();
  for (; i < n && isFlag(format[i]); ++i) {
    switch (format[i]) {
      case u'-': spec.minus = true; break;
      case u'+': spec.plus = true; break;
      case u' ': spec.space = true; break;
      case u'#': spec.hash = true; break;
      default: spec.zero = true; break;
    }
  }
  if (i < n && format[i] == u'*') {
    spec.widthStar = true;
    ++i;
  } else {
    spec.width = readNumber(format, i, spec);
  }
  if (i < n && format[i] == u'.') {
    ++i;
    spec.hasPrecision = true;
    if (i < n && format[i] == u'*') {
      spec.precisionStar = true;
      ++i;
    } else {
      spec.precision = readNumber(format, i, spec);
    }
  }
  if (i < n) {
    switch (format[i]) {
      case u'h':
        ++i;
        spec.length = Length::h;
        if (i < n && format[i] == u'h') { spec.length = Length::hh; ++i; }
        break;
      case u'l':
        ++i;
        spec.length = Length::l;
        if (i < n && format[i] == u'l') { spec.length = Length::ll; ++i; }
        break;
      case u'z': spec.length = Length::z; ++i; break;
      case u'j': spec.length = Length::j; ++i; break;
      case u't': spec.length = Length::t; ++i; break;
      case u'L': spec.length = Length::L; ++i; break;
      default: break;
    }
  }
  if (i >= n) return false;
  spec.conversion = format[i++];
  return true;
}

bool isIntegerLength(Length length) { return length != Length::L; }

// Whether the conversion with its length modifier is one this engine knows.
bool isKnown(const Spec& spec) {
  const Length len = spec.length;
  switch (spec.conversion) {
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
void buildDirective(const Spec& spec, char* out) {
  *out++ = '%';
  if (spec.minus) *out++ = '-';
  if (spec.plus) *out++ = '+';
  if (spec.space) *out++ = ' ';
  if (spec.hash) *out++ = '#';
  if (spec.zero) *out++ = '0';
  if (spec.width > 0) out = std::to_chars(out, out + 12, spec.width).ptr;
  if (spec.hasPrecision) {
    *out++ = '.';
    out = std::to_chars(out, out + 12, spec.precision).ptr;
  }
  for (const char* length = lengthText(spec.length); *length != 0; ++length) *out++ = *length;
  *out++ = static_cast<char>(spec.conversion);
  *out = 0;
}

template <typename T>
void appendNumber(std::u16string& out, const Spec& spec, T value) {
  char directive[64];
  buildDirective(spec, directive);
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
void appendInteger(std::u16string& out, const Spec& spec, ArgumentList& args) {
  if (spec.conversion == u'd' || spec.conversion == u'i') {
    appendNumber(out, spec, va_arg(args.ap, Signed));
  } else {
    appendNumber(out, spec, va_arg(args.ap, Unsigned));
  }
}

void appendIntegerDirective(std::u16string& out, const Spec& spec, ArgumentList& args) {
  switch (spec.length) {
    case Length::l: appendInteger<long, unsigned long>(out, spec, args); break;
    case Length::ll: appendInteger<long long, unsigned long long>(out, spec, args); break;
    case Length::z: appendInteger<std::make_signed_t<std::size_t>, std::size_t>(out, spec, args); break;
    case Length::j: appendInteger<intmax_t, uintmax_t>(out, spec, args); break;
    case Length::t: appendInteger<ptrdiff_t, std::make_unsigned_t<ptrdiff_t>>(out, spec, args); break;
    default: appendInteger<int, unsigned>(out, spec, args); break;  // hh, h: promoted to int
  }
}

// ---- text ---------------------------------------------------------------

void appendCodePoint(std::u16string& out, UChar32 c) {
  if (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) c = 0xFFFD;
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// Limit for the text conversions: the precision, or no limit.
std::size_t unitLimit(const Spec& spec) {
  return spec.hasPrecision ? static_cast<std::size_t>(spec.precision) : SIZE_MAX;
}

// A view cut to the precision, never between the halves of a pair.
std::u16string_view cutToPrecision(std::u16string_view text, const Spec& spec) {
  std::size_t limit = unitLimit(spec);
  if (text.size() <= limit) return text;
  if (limit > 0 && U16_IS_LEAD(text[limit - 1]) && U16_IS_TRAIL(text[limit])) --limit;
  return text.substr(0, limit);
}

void appendUtf16Bounded(std::u16string& out, const char16_t* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  // Stopped by the precision right after a lead unit: its trail may follow,
  // but reading it would pass the precision, so the lead is left out.
  if (n == limit && n > 0 && U16_IS_LEAD(text[n - 1])) --n;
  out.append(text, n);
}

void appendWideBounded(std::u16string& out, const wchar_t* text, std::size_t limit) {
  std::size_t units = 0;
  for (const wchar_t* p = text; units < limit && *p != 0; ++p) {
    const auto c = static_cast<UChar32>(*p);
    const std::size_t need = (c > 0xFFFF && c <= 0x10FFFF) ? 2 : 1;
    if (units + need > limit) break;
    appendCodePoint(out, c);
    units += need;
  }
}

// The text of a %@ argument: a string's own characters, another object's
// description (which may raise), "(null)".
std::u16string_view objectText(const VxObject* object, RefPtr<VxString>& holder) {
  if (object == nullptr) return kNull;
  if (object->vxClass() == VxString::classObject()) {
    return static_cast<const VxString*>(object)->characters();
  }
  holder = object->description();
  if (!holder) return kNull;
  return holder->characters();
}

void appendTextDirective(std::u16string& out, const Spec& spec, ArgumentList& args) {
  const std::size_t start = out.size();
  switch (spec.conversion) {
    case u'@': {
      RefPtr<VxString> holder;
      out.append(cutToPrecision(objectText(va_arg(args.ap, VxObject*), holder), spec));
      break;
    }
    case u'S': {
      const auto* text = va_arg(args.ap, const char16_t*);
      if (text == nullptr) {
        out.append(cutToPrecision(kNull, spec));
      } else {
        appendUtf16Bounded(out, text, unitLimit(spec));
      }
      break;
    }
    case u's': {
      if (spec.length == Length::l) {
        const auto* text = va_arg(args.ap, const wchar_t*);
        if (text == nullptr) {
          out.append(cutToPrecision(kNull, spec));
        } else {
          appendWideBounded(out, text, unitLimit(spec));
        }
      } else {
        const auto* text = va_arg(args.ap, const char*);
        if (text == nullptr) {
          out.append(cutToPrecision(kNull, spec));
        } else {
          appendUtf8Lenient(out, text, unitLimit(spec));
        }
      }
      break;
    }
    case u'c': {
      if (spec.length == Length::l) {
        appendCodePoint(out, static_cast<UChar32>(va_arg(args.ap, wint_t)));
      } else {
        // One byte: ASCII as it is; a lone byte above it is no UTF-8.
        const auto byte = static_cast<unsigned char>(va_arg(args.ap, int));
        out.push_back(byte < 0x80 ? char16_t(byte) : u'\uFFFD');
      }
      break;
    }
    case u'C':
      appendCodePoint(out, static_cast<UChar32>(va_arg(args.ap, int)));
      break;
    default:
      break;
  }
  const std::size_t units = out.size() - start;
  const auto width = static_cast<std::size_t>(spec.width);
  if (units < width) {
    if (spec.minus) {
      out.append(width - units, u' ');
    } else {
      out.insert(start, width - units, u' ');
    }
  }
}

// Reads the * width and precision; a value above kMaxField marks the spec,
// as a written one does.
void readStars(Spec& spec, ArgumentList& args) {
  if (spec.widthStar) {
    int width = va_arg(args.ap, int);
    if (width < 0) {
      spec.minus = true;
      width = width == INT_MIN ? INT_MAX : -width;
    }
    spec.width = width;
    if (width > kMaxField) spec.fieldTooLarge = true;
  }
  if (spec.precisionStar) {
    const int precision = va_arg(args.ap, int);
    spec.hasPrecision = precision >= 0;
    spec.precision = precision < 0 ? 0 : precision;
    if (precision > kMaxField) spec.fieldTooLarge = true;
  }
}

// Takes a refused directive's argument without formatting it, so the
// directives after it still read their own.
void skipArgument(const Spec& spec, ArgumentList& args) {
  switch (spec.conversion) {
    case u'%':
      return;
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      switch (spec.length) {
        case Length::l: (void)va_arg(args.ap, long); return;
        case Length::ll: (void)va_arg(args.ap, long long); return;
        case Length::z: (void)va_arg(args.ap, std::size_t); return;
        case Length::j: (void)va_arg(args.ap, intmax_t); return;
        case Length::t: (void)va_arg(args.ap, ptrdiff_t); return;
        default: (void)va_arg(args.ap, int); return;
      }
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (spec.length == Length::L) {
        (void)va_arg(args.ap, long double);
      } else {
        (void)va_arg(args.ap, double);
      }
      return;
    case u'c':
      if (spec.length == Length::l) {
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

void appendDirective(std::u16string& out, Spec& spec, ArgumentList& args) {
  switch (spec.conversion) {
    case u'%':
      out.push_back(u'%');
      return;
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      appendIntegerDirective(out, spec, args);
      return;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (spec.length == Length::L) {
        appendNumber(out, spec, va_arg(args.ap, long double));
      } else {
        appendNumber(out, spec, va_arg(args.ap, double));
      }
      return;
    case u'p':
      appendNumber(out, spec, va_arg(args.ap, void*));
      return;
    default:
      appendTextDirective(out, spec, args);
      return;
  }
}

}  // namespace

void appendFormat(std::u16string& out, std::u16string_view format, va_list arguments) {
  ArgumentList args(arguments);
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t next = i;
    while (next < n && format[next] != u'%') ++next;
    out.append(format.substr(i, next - i));
    if (next == n) break;
    const std::size_t start = next;
    i = next + 1;
    Spec spec;
    if (!parseSpec(format, i, spec)) {
      out.append(format.substr(start));  // an unfinished directive at the end
      break;
    }
    if (!isKnown(spec)) {  // takes no argument: written as it stands
      out.append(format.substr(start, i - start));
      continue;
    }
    readStars(spec, args);
    if (spec.fieldTooLarge) {
      // A width or precision (written or *) above the limit: written as it
      // stands, its argument taken so the rest stay in step.
      skipArgument(spec, args);
      out.append(format.substr(start, i - start));
      continue;
    }
    appendDirective(out, spec, args);
  }
}

std::u16string formatString(std::u16string_view format, va_list arguments) {
  std::u16string out;
  appendFormat(out, format, arguments);
  return out;
}

namespace {
// Set once the thread's buffer is destroyed (at thread or process exit).
thread_local bool scratchGone = false;
struct ThreadScratch {
  std::u16string text;
  bool busy = false;
  ThreadScratch() = default;
  ~ThreadScratch() { scratchGone = true; }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
};
ThreadScratch* threadScratch() {
  if (scratchGone) return nullptr;
  thread_local ThreadScratch scratch;
  return &scratch;
}
// A buffer that grew past this is given back when released.
constexpr std::size_t kKeptScratch = 16 * 1024;
}  // namespace

ScratchText::ScratchText() : text_(&own_), borrowed_(false) {
  ThreadScratch* scratch = threadScratch();
  if (scratch != nullptr && !scratch->busy) {
    scratch->busy = true;
    scratch->text.clear();
    text_ = &scratch->text;
    borrowed_ = true;
  }
}

ScratchText::~ScratchText() {
  if (!borrowed_) return;
  ThreadScratch* scratch = threadScratch();
  if (scratch->text.capacity() > kKeptScratch) std::u16string().swap(scratch->text);
  scratch->busy = false;
}

bool utf8ToUtf16(const char* bytes, std::size_t size, std::u16string& out) {
  if (size > static_cast<std::size_t>(INT32_MAX)) return false;
  out.resize(size);  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes, static_cast<int32_t>(size),
                &error);
  if (U_FAILURE(error)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  return true;
}

void appendUtf8Lenient(std::u16string& out, const char* nulTerminated, std::size_t maxUnits) {
  const auto* p = reinterpret_cast<const uint8_t*>(nulTerminated);
  std::size_t units = 0;
  while (units < maxUnits && *p != 0) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, -1, c);
    const std::size_t need = U16_LENGTH(c);
    if (units + need > maxUnits) break;
    appendCodePoint(out, c);
    units += need;
    p += i;
  }
}

}  // namespace vx
