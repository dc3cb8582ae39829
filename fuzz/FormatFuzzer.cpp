// The formatting engine with fuzzer-written formats. The format is cut into
// pieces of literal text and one directive each; every piece is formatted
// (appended to one output, as the engine does over a whole format) with
// exactly the arguments its directive takes, of the types the engine reads,
// so no input can make an argument mismatch. Values come from the input too:
// integers and floating bit patterns of every kind, texts with ill-formed
// UTF-8, lone surrogates and wide characters out of range, null pointers,
// objects whose descriptions nest. A text under a precision is handed over
// unterminated, so reading past the precision shows as an overflow.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/StringInternal.h"
#include "text/Format.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxString.h"

namespace {

// Stand-ins for arguments a directive might read when the engine's parse
// differed from ours: harmless for every type (zero, null).
#define PADS nullptr, nullptr, nullptr, nullptr

void formatPiece(std::u16string& out, const char16_t* piece, std::size_t size, ...) {
  va_list ap;
  va_start(ap, size);
  vx::appendFormat(out, std::u16string_view(piece, size), ap, vx::describeForFormat);
  va_end(ap);
}

struct Directive {
  bool widthStar = false, precisionStar = false, hasPrecision = false;
  int width = 0;      // literal, saturated at 2^30
  int precision = 0;  // literal, saturated at 2^30
  enum Length { None, hh, h, l, ll, z, j, t, L } length = None;
  char16_t conversion = 0;
  bool complete = false;
};

bool isFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The directive grammar of text/Format.h, parsed after the '%' at `i`.
Directive parseDirective(std::u16string_view f, std::size_t& i) {
  Directive d;
  const std::size_t n = f.size();
  while (i < n && isFlag(f[i])) ++i;
  if (i < n && f[i] == u'*') {
    d.widthStar = true;
    ++i;
  } else {
    long long w = 0;
    while (i < n && isDigit(f[i])) {
      w = std::min(w * 10 + (f[i] - u'0'), 1LL << 30);
      ++i;
    }
    d.width = static_cast<int>(w);
  }
  if (i < n && f[i] == u'.') {
    ++i;
    d.hasPrecision = true;
    if (i < n && f[i] == u'*') {
      d.precisionStar = true;
      ++i;
    } else {
      long long p = 0;
      while (i < n && isDigit(f[i])) {
        p = std::min(p * 10 + (f[i] - u'0'), 1LL << 30);
        ++i;
      }
      d.precision = static_cast<int>(p);
    }
  }
  if (i < n) {
    switch (f[i]) {
      case u'h': ++i; d.length = Directive::h; if (i < n && f[i] == u'h') { d.length = Directive::hh; ++i; } break;
      case u'l': ++i; d.length = Directive::l; if (i < n && f[i] == u'l') { d.length = Directive::ll; ++i; } break;
      case u'z': d.length = Directive::z; ++i; break;
      case u'j': d.length = Directive::j; ++i; break;
      case u't': d.length = Directive::t; ++i; break;
      case u'L': d.length = Directive::L; ++i; break;
      default: break;
    }
  }
  if (i < n) {
    d.conversion = f[i++];
    d.complete = true;
  }
  return d;
}

// The engine's limit on a width or a precision: a larger one is refused,
// and costs nothing, while one up to it pads (or writes digits) that far.
constexpr long long kFieldLimit = 1 << 20;
// What the fields of one input may write together. A field up to the limit
// itself is left to the unit tests (core/tests/FormatTest.cpp): inputs that
// each padded a megabyte, and converted it whole, took most of the time.
constexpr long long kFieldBudget = 1 << 16;

// What a directive's literal width and precision may make the engine
// write: each up to the limit counts in full.
long long literalFieldCost(const Directive& d) {
  long long cost = 0;
  if (!d.widthStar && d.width <= kFieldLimit) cost += d.width;
  if (d.hasPrecision && !d.precisionStar && d.precision <= kFieldLimit) cost += d.precision;
  return cost;
}

// One run's values and the objects that %@ may be given.
struct Inputs {
  FuzzedDataProvider& data;
  std::vector<VxObject*> owned;   // released at the end of the run
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<std::unique_ptr<char16_t[]>> buffers16;
  std::vector<std::unique_ptr<wchar_t[]>> buffersWide;

  explicit Inputs(FuzzedDataProvider& d) : data(d) {}
  ~Inputs() {
    for (VxObject* o : owned) o->release();
  }

  // What the fields of this run may still write (see the loop below).
  long long fieldBudget = kFieldBudget;

  int star() {
    // Mostly small, sometimes extreme: negative, INT_MIN, above the engine's
    // field limit; one the run's budget no longer allows is made small.
    int value = 0;
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: value = INT32_MIN; break;
      case 1: value = INT32_MAX; break;
      case 2: value = data.ConsumeIntegral<int>(); break;
      default: value = data.ConsumeIntegralInRange<int>(-64, 64); break;
    }
    const long long size = value < 0 ? -static_cast<long long>(value) : value;
    if (size <= kFieldLimit) {
      if (size > fieldBudget) value = value < 0 ? -64 : 64;
      fieldBudget -= std::min<long long>(size, fieldBudget);
    }
    return value;
  }

  // Bytes for %s: NUL-terminated, or exactly `limit` bytes and unterminated
  // when a precision bounds the reading (ASCII only then: a precision counts
  // UTF-16 units, and an ASCII byte is one unit).
  const char* text8(const Directive& d) {
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) return nullptr;
    std::string s = data.ConsumeRandomLengthString(64);
    if (d.hasPrecision && !d.precisionStar && d.precision <= 64 && data.ConsumeBool()) {
      auto limit = static_cast<std::size_t>(d.precision);
      s.resize(limit, 'x');
      for (char& c : s) c = static_cast<char>((static_cast<unsigned char>(c) % 0x7F) + 1);
      auto buffer = std::make_unique<char[]>(limit == 0 ? 1 : limit);
      std::memcpy(buffer.get(), s.data(), limit);
      buffers.push_back(std::move(buffer));
      return buffers.back().get();
    }
    auto buffer = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(buffer.get(), s.c_str(), s.size() + 1);
    buffers.push_back(std::move(buffer));
    return buffers.back().get();
  }

  // Units for %S: any values; unterminated and exactly `precision` long
  // under a literal precision.
  const char16_t* text16(const Directive& d) {
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) return nullptr;
    std::u16string s = fuzzsupport::bytesToUnits(data.ConsumeRandomLengthString(64));
    bool bounded = d.hasPrecision && !d.precisionStar && d.precision <= 64 && data.ConsumeBool();
    std::size_t size = bounded ? static_cast<std::size_t>(d.precision) : s.size() + 1;
    if (bounded) {
      s.resize(size, u'y');
      for (char16_t& c : s) if (c == 0) c = u'z';
    }
    auto buffer = std::make_unique<char16_t[]>(size == 0 ? 1 : size);
    std::memcpy(buffer.get(), s.c_str(), size * sizeof(char16_t));
    buffers16.push_back(std::move(buffer));
    return buffers16.back().get();
  }

  // wchar_t text for %ls: any 32-bit values, out of range and negative too.
  const wchar_t* textWide(const Directive& d) {
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) return nullptr;
    std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 16);
    bool bounded = d.hasPrecision && !d.precisionStar && d.precision <= 16 && data.ConsumeBool();
    if (bounded) count = static_cast<std::size_t>(d.precision);
    auto buffer = std::make_unique<wchar_t[]>(count + 1);
    for (std::size_t k = 0; k < count; ++k) {
      wchar_t c = data.ConsumeBool() ? static_cast<wchar_t>(data.ConsumeIntegral<int32_t>())
                                     : static_cast<wchar_t>(data.ConsumeIntegralInRange<int32_t>(1, 0x10FFFF));
      buffer[k] = c == 0 ? L'w' : c;
    }
    buffer[count] = 0;
    buffersWide.push_back(std::move(buffer));
    return buffersWide.back().get();
  }

  VxObject* keep(VxObject* o) {
    if (o != nullptr) owned.push_back(o);
    return o;
  }

  VxString* string() {
    std::string s = data.ConsumeRandomLengthString(32);
    std::u16string u = fuzzsupport::bytesToUnits(s);
    return static_cast<VxString*>(keep(VxString::alloc()->initWithCharacters(u.data(), static_cast<uint32_t>(u.size()))));
  }

  // A null, a string, a number, or a collection nesting up to `depth`.
  VxObject* object(int depth) {
    switch (data.ConsumeIntegralInRange<int>(0, depth > 0 ? 6 : 3)) {
      case 0: return nullptr;
      case 1: return string();
      case 2: return keep(VxNumber::alloc()->initWithDouble(data.ConsumeFloatingPoint<double>()));
      case 3: return keep(VxNumber::alloc()->initWithInt64(data.ConsumeIntegral<int64_t>()));
      case 4:
      case 5: {
        std::vector<VxObject*> elements;
        std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t k = 0; k < count; ++k) {
          VxObject* e = object(depth - 1);
          if (e != nullptr) elements.push_back(e);
        }
        return keep(VxArray::alloc()->initWithObjects(elements.data(), static_cast<uint32_t>(elements.size())));
      }
      default: {
        std::vector<VxObject*> values;
        std::vector<VxString*> keys;
        std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t k = 0; k < count; ++k) {
          VxObject* v = object(depth - 1);
          if (v == nullptr) continue;
          values.push_back(v);
          keys.push_back(string());
        }
        return keep(VxDictionary::alloc()->initWithObjects(values.data(), keys.data(),
                                                           static_cast<uint32_t>(values.size())));
      }
    }
  }
};

// Formats one piece whose directive is `d`, with its star arguments first.
template <typename T>
void withStars(std::u16string& out, std::u16string_view piece, const Directive& d, Inputs& in, T value) {
  const int w = d.widthStar ? in.star() : 0;
  const int p = d.precisionStar ? in.star() : 0;
  if (d.widthStar && d.precisionStar) {
    formatPiece(out, piece.data(), piece.size(), w, p, value, PADS);
  } else if (d.widthStar) {
    formatPiece(out, piece.data(), piece.size(), w, value, PADS);
  } else if (d.precisionStar) {
    formatPiece(out, piece.data(), piece.size(), p, value, PADS);
  } else {
    formatPiece(out, piece.data(), piece.size(), value, PADS);
  }
}

template <typename S, typename U>
void integer(std::u16string& out, std::u16string_view piece, const Directive& d, Inputs& in) {
  if (d.conversion == u'd' || d.conversion == u'i') {
    withStars(out, piece, d, in, in.data.ConsumeIntegral<S>());
  } else {
    withStars(out, piece, d, in, in.data.ConsumeIntegral<U>());
  }
}

long double longDouble(FuzzedDataProvider& data) {
  // Any 80-bit pattern, the invalid encodings among them.
  long double value = 0;
  unsigned char bytes[10] = {};
  data.ConsumeData(bytes, sizeof bytes);
  std::memcpy(&value, bytes, sizeof bytes);
  return value;
}

double anyDouble(FuzzedDataProvider& data) {
  double value = 0;
  uint64_t bits = data.ConsumeIntegral<uint64_t>();
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void formatDirective(std::u16string& out, std::u16string_view piece, const Directive& d, Inputs& in) {
  using D = Directive;
  const char16_t c = d.conversion;
  switch (c) {
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      switch (d.length) {
        case D::l: return integer<long, unsigned long>(out, piece, d, in);
        case D::ll: return integer<long long, unsigned long long>(out, piece, d, in);
        case D::z: return integer<std::make_signed_t<std::size_t>, std::size_t>(out, piece, d, in);
        case D::j: return integer<intmax_t, uintmax_t>(out, piece, d, in);
        case D::t: return integer<ptrdiff_t, std::make_unsigned_t<ptrdiff_t>>(out, piece, d, in);
        case D::L: break;  // unknown: no argument
        default: return integer<int, unsigned>(out, piece, d, in);
      }
      break;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (d.length == D::L) return withStars(out, piece, d, in, longDouble(in.data));
      if (d.length == D::None || d.length == D::l) return withStars(out, piece, d, in, anyDouble(in.data));
      break;
    case u'c':
      if (d.length == D::l) return withStars(out, piece, d, in, static_cast<wint_t>(in.data.ConsumeIntegral<uint32_t>()));
      if (d.length == D::None) return withStars(out, piece, d, in, in.data.ConsumeIntegral<int>());
      break;
    case u'C':
      if (d.length == D::None) return withStars(out, piece, d, in, in.data.ConsumeIntegral<int>());
      break;
    case u's':
      if (d.length == D::l) return withStars(out, piece, d, in, in.textWide(d));
      if (d.length == D::None) return withStars(out, piece, d, in, in.text8(d));
      break;
    case u'S':
      if (d.length == D::None) return withStars(out, piece, d, in, in.text16(d));
      break;
    case u'@':
      if (d.length == D::None) return withStars(out, piece, d, in, in.object(3));
      break;
    case u'p':
      if (d.length == D::None)
        return withStars(out, piece, d, in, reinterpret_cast<void*>(in.data.ConsumeIntegral<uintptr_t>()));
      break;
    case u'%':
      // Its stars are still read.
      return withStars(out, piece, d, in, nullptr);
    default:
      break;
  }
  // A directive the engine does not know takes no argument.
  formatPiece(out, piece.data(), piece.size(), PADS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  // The format first, then the values.
  std::string formatBytes = data.ConsumeRandomLengthString(512);
  const std::u16string format = fuzzsupport::bytesToUnits(formatBytes);

  vx::AutoreleasePoolScope pool;
  Inputs in(data);
  std::u16string out;
  std::size_t i = 0;
  int directives = 0;
  while (i < format.size()) {
    std::size_t start = i;
    while (i < format.size() && format[i] != u'%') ++i;
    if (i == format.size()) {
      formatPiece(out, format.data() + start, i - start, PADS);
      break;
    }
    ++i;
    Directive d = parseDirective(format, i);
    const std::u16string_view piece(format.data() + start, i - start);
    const std::size_t before = out.size();
    // Sixteen directives at most, and what their fields may write bounded
    // for the whole run (kFieldBudget). A directive past either bound is
    // left out, its literal text kept: otherwise a few inputs of sixteen
    // fields of a megabyte each (or hundreds, formatted without arguments)
    // would take most of the fuzzer's time.
    const long long cost = d.complete ? literalFieldCost(d) : 0;
    if (d.complete && (directives >= 16 || cost > in.fieldBudget)) {
      const std::size_t literal = format.find(u'%', start) - start;
      formatPiece(out, piece.data(), literal, PADS);
    } else if (!d.complete) {
      formatPiece(out, piece.data(), piece.size(), PADS);
    } else {
      ++directives;
      in.fieldBudget -= cost;
      formatDirective(out, piece, d, in);
    }
    // Text before the directive is copied as it stands.
    const std::size_t literal = format.find(u'%', start) - start;
    FUZZ_CHECK(out.size() >= before + literal);
    FUZZ_CHECK(out.compare(before, literal, format, start, literal) == 0);
  }

  // The whole result goes through the string's own conversions as well.
  VxString* string = VxString::alloc()->initWithCharacters(out.data(), static_cast<uint32_t>(out.size()));
  FUZZ_CHECK(string != nullptr);
  const char* utf8 = string->UTF8String();
  FUZZ_CHECK((utf8 == nullptr) == fuzzsupport::hasLoneSurrogate(out));
  string->release();
  return 0;
}
