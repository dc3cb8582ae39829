// The writers to the system log and the process log level.

#include "YSLog.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "YSLogInternal.h"
#include "murrin/murrin.h"
#include "vexbase/Arguments.h"
#include "vexbase/Kovex.h"
#include "vexbase/SourceFile.h"
#include "vexbase/VxAssertionHandler.h"
#include "vexbase/VxString.h"

namespace {

// The assertion report names this file; the check keeps the name true if the
// file is ever renamed.
constexpr std::string_view kSourceFileName = "YSLog.cpp";
static_assert(vx::fileBaseName(__FILE__) == kSourceFileName, "the assertion report must name this source file");

// The line that the allocation assertion reports.
constexpr int32_t kAllocationAssertionLine = 23;

constexpr const char* kFacility = "YSLog";
constexpr int kLevelNotice = 5;
constexpr const char* kVxFailedText = "YSL_LogVx failed";

// The buffers come from malloc, so they must go back through free; the default deleter of
// unique_ptr would use delete.
struct BlockFree {
  void operator()(char* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, BlockFree>;

// Holds kYSLUnsettledLevel until YSL_LogLevel works a level out or YSL_SetLogLevel stores one.
// Storing kYSLUnsettledLevel again makes the next YSL_LogLevel call repeat the lookup.
int32_t cachedLogLevel = kYSLUnsettledLevel;

}  // namespace

// Opens and closes a client for each message, so no connection is kept between calls. The text
// goes in as the argument of "%s", so a percent sign inside it is written as it stands.
void YSL_LogCString(const char* text) {
  if (text == nullptr) return;
  murrin_client_t client = murrin_open(nullptr, kFacility, 0);
  murrin_msg_t message = murrin_new(0);
  murrin_log(client, message, kLevelNotice, "%s", text);
  murrin_free(message);
  murrin_close(client);
}

// Formats, converts to UTF-8 in a buffer sized for the worst case, then writes. Anything thrown on
// the way ends in the fixed failure text, which needs no formatting or conversion, and does not
// reach the caller.
void YSL_LogVx(VxString* format, ...) {
  try {
    va_list arguments;
    va_start(arguments, format);
    RefPtr<VxString> formattedString;
    VX_ENDING_ARGUMENTS(arguments, formattedString = adopt(VxString::alloc()->initWithFormat(format, arguments)));

    // A missing string answers 0 to every message: a 1-byte buffer and one
    // empty message.
    const uint32_t bound =
        vx::send(formattedString.get(), &VxString::maximumLengthOfBytesUsingEncoding, VxUTF8StringEncoding);
    // Widened before adding the terminator's byte: with a 64-bit size_t, a bound of 4294967295
    // gives 4294967296 where 32-bit arithmetic would wrap to 0.
    const std::size_t capacity = static_cast<std::size_t>(bound) + 1;
    Block formattedStringBytes(static_cast<char*>(std::malloc(capacity)));
    if (!formattedStringBytes) {
      VxAssertionHandler::currentHandler()->handleFailureInFunction(
          VxString::stringWithUTF8String("YSL_LogVx"), VxString::stringWithUTF8String(kSourceFileName.data()),
          kAllocationAssertionLine, VXSTR("formattedStringBytes NULL in %s"), "YSL_LogVx");
    }

    // Starts at 0 so that a missing string, which writes nothing here, still ends as an empty
    // text.
    uint32_t usedLength = 0;
    const uint32_t length = vx::send(formattedString.get(), &VxString::length);
    const auto maxLength = static_cast<uint32_t>(capacity > UINT32_MAX ? UINT32_MAX : capacity);
    vx::send(formattedString.get(), &VxString::getBytes, static_cast<void*>(formattedStringBytes.get()), maxLength,
             &usedLength, VxUTF8StringEncoding, 0u, VxRange{0, length}, static_cast<VxRange*>(nullptr));
    // The conversion was offered the terminator's byte too. With a bound of 12 the capacity is 13,
    // and a used length of 13 is cut to 12, the last valid index.
    if (usedLength > bound) usedLength = bound;  // the terminator always fits
    formattedStringBytes.get()[usedLength] = '\0';
    YSL_LogCString(formattedStringBytes.get());
  } catch (...) {
    YSL_LogCString(kVxFailedText);
  }
}

void YSL_LogKv(KvStringRef format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VX_ENDING_ARGUMENTS(arguments, YSL_LogKvArguments(format, arguments));
}

// Owns the string it creates; the caller keeps charge of the argument list. If no string can be
// made, nothing is written.
void YSL_LogKvArguments(KvStringRef format, va_list arguments) {
  KvStringRef string = KvStringCreateWithFormatAndArguments(kKvAllocatorDefault, nullptr, format, arguments);
  if (string == nullptr) return;
  vx::ReleaseOnExit guard(string);  // should the write raise
  YSL_LogKvString(string);
  // Clears the variable as it gives up the reference, so the guard has nothing left to release on
  // the normal path.
  KvRelease(std::exchange(string, nullptr));
}

// Unlike YSL_LogVx, writes no message at all for an empty text.
void YSL_LogKvString(KvStringRef string) {
  const KvIndex length = KvStringGetLength(string);
  const KvRange range{0, length};
  const KvIndex bound = KvStringGetMaximumSizeForEncoding(length, kKvStringEncodingUTF8);
  if (bound <= 0) return;
  Block buffer(static_cast<char*>(std::malloc(static_cast<std::size_t>(bound) + 1)));
  if (!buffer) return;  // as for an empty text: nothing is written
  KvIndex bytesUsed = 0;
  // Offers only bound bytes of the bound + 1 allocated, which keeps the last one for the
  // terminator.
  KvStringGetBytes(string, range, kKvStringEncodingUTF8, 0, false, reinterpret_cast<uint8_t*>(buffer.get()), bound,
                   &bytesUsed);
  if (bytesUsed <= 0) return;
  if (bytesUsed > bound) bytesUsed = bound;
  buffer.get()[bytesUsed] = '\0';
  YSL_LogCString(buffer.get());
}

// Asks the main bundle's domain first, then the program name's, and stops at the first settled
// level.
int32_t YSL_LogLevel() {
  if (cachedLogLevel != kYSLUnsettledLevel) return cachedLogLevel;
  if (KvBundleRef bundle = KvBundleGetMainBundle()) cachedLogLevel = YSL_LevelForBundle(bundle);
  if (cachedLogLevel != kYSLUnsettledLevel) return cachedLogLevel;
  cachedLogLevel = YSL_LevelForProgramName();
  // Storing 0 settles the cache; otherwise each call would read the preferences again.
  if (cachedLogLevel == kYSLUnsettledLevel) cachedLogLevel = 0;
  return cachedLogLevel;
}

void YSL_SetLogLevel(int32_t level) { cachedLogLevel = level; }

int32_t YSL_LevelForBundle(KvBundleRef bundle) {
  KvStringRef identifier = KvBundleGetIdentifier(bundle);
  if (identifier == nullptr) return kYSLUnsettledLevel;
  return YSL_LevelForDomain(identifier);
}

int32_t YSL_LevelForProgramName() {
  const char** name = _KvGetProgname();
  if (name == nullptr || *name == nullptr) return kYSLUnsettledLevel;
  // The string borrows the program name's bytes and must not free them. A name that is not UTF-8
  // gives no string, hence no level.
  KvStringRef domain = KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, reinterpret_cast<const uint8_t*>(*name),
                                                     static_cast<KvIndex>(std::strlen(*name)), kKvStringEncodingUTF8,
                                                     false, kKvAllocatorNull);
  if (domain == nullptr) return kYSLUnsettledLevel;
  vx::ReleaseOnExit guard(domain);  // should the lookup raise
  const int32_t level = YSL_LevelForDomain(domain);
  KvRelease(std::exchange(domain, nullptr));
  return level;
}

int32_t YSL_LevelForDomain(KvStringRef domain) {
  KvStringRef key = KVSTR("ShouldLog");
  KvPropertyListRef value = KvPreferencesCopyAppValue(key, domain);
  vx::ReleaseOnExit guard(value);  // should the lookup line raise
  // Comes before the null check, so a missing preference is logged too. YSL_LogKv never asks for
  // the log level, so this cannot recurse into the lookup in progress.
  YSL_LogKv(KVSTR("defaults key %@ in domain %@ is %@"), static_cast<VxObject*>(key), static_cast<VxObject*>(domain),
            value);
  if (value == nullptr) return kYSLUnsettledLevel;
  const int32_t level = YSL_LevelForString(value);
  KvRelease(std::exchange(value, nullptr));
  return level;
}

// Matches whole words ignoring case: the text "YES" gives 3, while a boolean true or a number 1
// stays unsettled because it is not text.
int32_t YSL_LevelForString(KvPropertyListRef value) {
  struct LevelRow {
    KvStringRef word;
    int32_t level;
  };
  const LevelRow levelStringTable[] = {
      {KVSTR("true"), 3}, {KVSTR("yes"), 3},  {KVSTR("1"), 3},     {KVSTR("false"), 0},   {KVSTR("no"), 0},
      {KVSTR("0"), 0},    {KVSTR("none"), 0}, {KVSTR("error"), 1}, {KVSTR("warning"), 2}, {KVSTR("debug"), 3},
  };
  // Only text is compared; any other value matches no row.
  if (value == nullptr || !value->isKindOfClass(VxString::classObject())) return kYSLUnsettledLevel;
  auto* text = static_cast<KvStringRef>(value);
  // The test reads the index before lowering it, so ten rows are visited from 9 down to 0 and the
  // unsigned index is not used after wrapping. No two words are equal, so the direction does not
  // affect the result.
  for (std::size_t row = std::size(levelStringTable); row-- > 0;) {
    if (KvStringCompare(text, levelStringTable[row].word, kKvCompareCaseInsensitive) == kKvCompareEqualTo)
      return levelStringTable[row].level;
  }
  return kYSLUnsettledLevel;
}
