// The UTF-8 and UTF-16 conversions of VxString and the core string
// functions, checked against ICU's conversions (FuzzSupport.h):
// - bytes: made into a string exactly when they are UTF-8; then every way
//   back out gives the same bytes, and a capped conversion gives a prefix
//   that ends on a character boundary;
// - units (any UTF-16, lone surrogates included): UTF8String exists exactly
//   without lone surrogates; getBytes and KvStringGetBytes without a loss
//   byte write U+FFFD for each one, with a loss byte that byte.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxString.h"

namespace {

using fuzzsupport::strictUtf8ToUtf16;
using fuzzsupport::utf16ToUtf8Prefix;

bool isBoundary(const std::string& bytes, std::size_t at) {
  return at == bytes.size() || (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80;
}

void checkBytes(FuzzedDataProvider& data) {
  const std::string bytes = data.ConsumeRandomLengthString(4096);
  std::u16string units;
  const bool valid = strictUtf8ToUtf16(bytes, units);

  // stringWithUTF8String reads up to the first NUL.
  const std::string cString(bytes.c_str());
  std::u16string cUnits;
  const bool cValid = strictUtf8ToUtf16(cString, cUnits);
  VxString* s = VxString::stringWithUTF8String(cString.c_str());
  FUZZ_CHECK((s != nullptr) == cValid);
  if (s != nullptr) {
    FUZZ_CHECK(s->length() == cUnits.size());
    FUZZ_CHECK(s->characters() == cUnits);
    const char* back = s->UTF8String();
    FUZZ_CHECK(back != nullptr && cString == back);
    FUZZ_CHECK(s->maximumLengthOfBytesUsingEncoding(VxUTF8StringEncoding) >= cString.size());

    // A capped conversion over a range that may cut a surrogate pair.
    const auto cap = data.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(cString.size() + 4));
    const auto location = data.ConsumeIntegralInRange<uint32_t>(0, s->length());
    const auto length = data.ConsumeIntegralInRange<uint32_t>(0, s->length() - location);
    std::vector<char> buffer(cap + 1, '\x5A');
    uint32_t used = 0xFFFFFFFF;
    VxRange remaining{0xFFFFFFFF, 0xFFFFFFFF};
    const bool all = s->getBytes(buffer.data(), cap, &used, VxUTF8StringEncoding, 0, VxRange{location, length},
                                 &remaining);
    FUZZ_CHECK(used <= cap);
    FUZZ_CHECK(buffer[cap] == '\x5A');  // nothing past the capacity
    FUZZ_CHECK(remaining.location + remaining.length == location + length);
    FUZZ_CHECK(remaining.location >= location);
    FUZZ_CHECK(all == (remaining.length == 0));
    const std::u16string_view converted = std::u16string_view(cUnits).substr(location, remaining.location - location);
    FUZZ_CHECK(std::string(buffer.data(), used) == fuzzsupport::utf16ToUtf8Replacing(converted));
    if (!all) {
      // Stopped only at a character that does not fit; a lone surrogate (a
      // pair cut by the range) takes the three bytes of U+FFFD.
      const uint32_t p = remaining.location, end = location + length;
      const char16_t c = cUnits[p];
      const bool pair = U16_IS_LEAD(c) && p + 1 < end && U16_IS_TRAIL(cUnits[p + 1]);
      const uint32_t need = pair ? 4 : U8_LENGTH(U_IS_SURROGATE(c) ? 0xFFFD : c);
      FUZZ_CHECK(used + need > cap);
    }
  }

  // The core function takes the whole byte count, NUL bytes included.
  KvStringRef k = KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                static_cast<KvIndex>(bytes.size()), kKvStringEncodingUTF8, false,
                                                kKvAllocatorNull);
  FUZZ_CHECK((k != nullptr) == valid);
  if (k != nullptr) {
    const KvIndex length = KvStringGetLength(k);
    FUZZ_CHECK(static_cast<std::size_t>(length) == units.size());
    const KvIndex bound = KvStringGetMaximumSizeForEncoding(length, kKvStringEncodingUTF8);
    FUZZ_CHECK(static_cast<std::size_t>(bound) >= bytes.size());
    std::vector<uint8_t> buffer(static_cast<std::size_t>(bound) + 1, 0x5A);
    KvIndex used = -1;
    const KvIndex converted = KvStringGetBytes(k, KvRange{0, length}, kKvStringEncodingUTF8, 0, false,
                                               buffer.data(), bound, &used);
    FUZZ_CHECK(converted == length);
    FUZZ_CHECK(static_cast<std::size_t>(used) == bytes.size());
    FUZZ_CHECK(std::memcmp(buffer.data(), bytes.data(), bytes.size()) == 0);
    FUZZ_CHECK(buffer[static_cast<std::size_t>(bound)] == 0x5A);

    // A small capacity: whole characters only.
    const auto cap = data.ConsumeIntegralInRange<KvIndex>(0, static_cast<KvIndex>(bytes.size()));
    used = -1;
    KvStringGetBytes(k, KvRange{0, length}, kKvStringEncodingUTF8, 0, false, buffer.data(), cap, &used);
    FUZZ_CHECK(used >= 0 && used <= cap);
    FUZZ_CHECK(std::memcmp(buffer.data(), bytes.data(), static_cast<std::size_t>(used)) == 0);
    FUZZ_CHECK(isBoundary(bytes, static_cast<std::size_t>(used)));
    FUZZ_CHECK(used + 4 > cap || static_cast<std::size_t>(used) == bytes.size());

    // Ignoring case, a string equals itself; the order is antisymmetric.
    FUZZ_CHECK(KvStringCompare(k, k, kKvCompareCaseInsensitive) == kKvCompareEqualTo);
    if (s != nullptr) {
      const KvComparisonResult ab = KvStringCompare(k, s, kKvCompareCaseInsensitive);
      const KvComparisonResult ba = KvStringCompare(s, k, kKvCompareCaseInsensitive);
      FUZZ_CHECK(ab >= -1 && ab <= 1 && ab == -ba);
      const KvComparisonResult exact = KvStringCompare(k, s, 0);
      FUZZ_CHECK(exact == -KvStringCompare(s, k, 0));
      FUZZ_CHECK((exact == 0) == (units == cUnits));
    }
    KvRelease(k);
  }
}

void checkUnits(FuzzedDataProvider& data) {
  const std::string raw = data.ConsumeRandomLengthString(4096);
  std::u16string units = fuzzsupport::bytesToUnits(raw);
  std::size_t good = 0;
  const std::string prefix = utf16ToUtf8Prefix(units, &good);
  const bool clean = good == units.size();

  VxString* s = VxString::alloc()->initWithCharactersNoCopy(units.data(), static_cast<uint32_t>(units.size()), false);
  FUZZ_CHECK(s != nullptr);
  FUZZ_CHECK(s->length() == units.size());
  const char* utf8 = s->UTF8String();
  FUZZ_CHECK((utf8 != nullptr) == clean);
  if (utf8 != nullptr) {
    FUZZ_CHECK(std::string(prefix.c_str()) == utf8);  // UTF8String ends at a U+0000
    VxString* back = VxString::stringWithUTF8String(utf8);
    // Text with U+0000 inside ends at the first NUL on the way back.
    const std::u16string head(units.c_str());
    FUZZ_CHECK(back != nullptr && back->characters() == head);
  }
  const uint32_t bound = s->maximumLengthOfBytesUsingEncoding(VxUTF8StringEncoding);
  std::vector<char> buffer(bound + 1, '\x5A');
  const std::string replaced = fuzzsupport::utf16ToUtf8Replacing(units);
  FUZZ_CHECK(replaced.size() <= bound);
  FUZZ_CHECK(clean == (replaced == prefix));

  uint32_t used = 0;
  VxRange remaining{};
  const bool all =
      s->getBytes(buffer.data(), bound, &used, VxUTF8StringEncoding, 0, VxRange{0, s->length()}, &remaining);
  FUZZ_CHECK(all);
  FUZZ_CHECK(remaining.location == units.size());
  FUZZ_CHECK(std::string(buffer.data(), used) == replaced);
  FUZZ_CHECK(buffer[bound] == '\x5A');
  // Measuring without a buffer gives the same count.
  uint32_t measured = 0;
  s->getBytes(nullptr, 0, &measured, VxUTF8StringEncoding, 0, VxRange{0, s->length()}, nullptr);
  FUZZ_CHECK(measured == used);

  const KvIndex kBound = KvStringGetMaximumSizeForEncoding(static_cast<KvIndex>(units.size()), kKvStringEncodingUTF8);
  for (const uint8_t lossByte : {uint8_t{0}, uint8_t{'?'}}) {
    std::vector<uint8_t> kBuffer(static_cast<std::size_t>(kBound) + 1, 0x5A);
    KvIndex kUsed = -1;
    const KvIndex converted = KvStringGetBytes(s, KvRange{0, static_cast<KvIndex>(units.size())},
                                               kKvStringEncodingUTF8, lossByte, false, kBuffer.data(), kBound, &kUsed);
    FUZZ_CHECK(static_cast<std::size_t>(converted) == units.size());
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(kBuffer.data()), static_cast<std::size_t>(kUsed)) ==
               (lossByte == 0 ? replaced : fuzzsupport::utf16ToUtf8Replacing(units, U'?')));
    FUZZ_CHECK(kBuffer[static_cast<std::size_t>(kBound)] == 0x5A);
  }
  s->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  vx::AutoreleasePoolScope pool;
  if (data.ConsumeBool()) {
    checkBytes(data);
  } else {
    checkUnits(data);
  }
  return 0;
}
