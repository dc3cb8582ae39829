// The log level lookup with any text: YSL_LevelForString gives one of the
// table's levels or 999, the comparison ignores case, and for ASCII text the
// result equals a plain ASCII reference. The same text also goes through
// KvStringCompare against each word, both ways round.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "YSLogInternal.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxAutoreleasePool.h"

namespace {

struct Row {
  const char* word;
  int32_t level;
};
constexpr Row kRows[] = {{"true", 3}, {"yes", 3},  {"1", 3},     {"false", 0},   {"no", 0},
                         {"0", 0},    {"none", 0}, {"error", 1}, {"warning", 2}, {"debug", 3}};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiEqualIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vx::AutoreleasePoolScope pool;
  KvStringRef value = KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, bytes, static_cast<KvIndex>(size),
                                                    kKvStringEncodingUTF8, false, kKvAllocatorNull);
  if (value == nullptr) return 0;  // not UTF-8: no preference holds such a text
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;

  const int32_t level = YSL_LevelForString(value);
  FUZZ_CHECK(level == 0 || level == 1 || level == 2 || level == 3 || level == kYSLUnsettledLevel);

  int32_t expected = kYSLUnsettledLevel;
  for (const Row& row : kRows) {
    KvStringRef word = KVSTR(row.word);
    const KvComparisonResult ab = KvStringCompare(value, word, kKvCompareCaseInsensitive);
    const KvComparisonResult ba = KvStringCompare(word, value, kKvCompareCaseInsensitive);
    FUZZ_CHECK(ab >= -1 && ab <= 1);
    FUZZ_CHECK(ab == -ba);
    if (ab == kKvCompareEqualTo) {
      // Equal ignoring case: the level is that row's (no two words are equal).
      FUZZ_CHECK(level == row.level);
      expected = row.level;
    }
    if (ascii) FUZZ_CHECK((ab == kKvCompareEqualTo) == asciiEqualIgnoringCase(text, row.word));
  }
  FUZZ_CHECK(level == expected);
  KvRelease(value);
  return 0;
}
