// The core library's string functions over VxString.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/StringInternal.h"
#include "text/Format.h"
#include "core/ThreadState.h"
#include "text/Scratch.h"
#include "text/Unicode.h"
#include "vexbase/KvString.h"
#include "vexbase/VxException.h"

// Allocators only say whether bytes handed over are to be freed: the
// platform's storage is its own, so nothing else is asked of them.
struct KvAllocator {
  bool freesContents;
};

namespace {
constexpr KvAllocator kDefaultAllocator{true};
constexpr KvAllocator kNullAllocator{false};
constexpr uint8_t kUtf8ByteOrderMark[] = {0xEF, 0xBB, 0xBF};
}  // namespace

const KvAllocatorRef kKvAllocatorDefault = &kDefaultAllocator;
const KvAllocatorRef kKvAllocatorNull = &kNullAllocator;

KvStringRef __KvStringMakeConstantString(const char* literal) { return VxString::makeConstant(literal); }

void KvRelease(KvTypeRef object) {
  if (object != nullptr) object->release();
}

KvStringRef KvStringCreateWithFormatAndArguments(KvAllocatorRef /*allocator*/, KvDictionaryRef /*formatOptions*/,
                                                 KvStringRef format, va_list arguments) {
  if (format == nullptr) return nullptr;
  // The text is built in a std::u16string, so a raising description leaves
  // nothing behind.
  vx::ScratchText scratch(vx::threadScratchText());
  vx::appendFormat(scratch.text(), format->characters(), arguments, vx::describeForFormat);
  return vx::createString(scratch.text());
}

KvIndex KvStringGetLength(KvStringRef string) {
  return string == nullptr ? 0 : static_cast<KvIndex>(string->length());
}

KvIndex KvStringGetMaximumSizeForEncoding(KvIndex length, KvStringEncoding encoding) {
  if (encoding != kKvStringEncodingUTF8 || length < 0 || length > (INT32_MAX - 1) / 3) return 0;
  return 3 * length;
}

KvIndex KvStringGetBytes(KvStringRef string, KvRange range, KvStringEncoding encoding, uint8_t lossByte,
                         bool isExternalRepresentation, uint8_t* buffer, KvIndex maxBufLen,
                         KvIndex* usedBufLen) {
  if (usedBufLen != nullptr) *usedBufLen = 0;
  if (string == nullptr) return 0;
  const std::u16string_view text = string->characters();
  if (range.location < 0 || range.length < 0 || static_cast<std::size_t>(range.location) > text.size() ||
      static_cast<std::size_t>(range.length) > text.size() - static_cast<std::size_t>(range.location)) {
    VxException::raise(VxInvalidArgumentException(), VXSTR("KvStringGetBytes: range {%d, %d} beyond length %u"),
                       range.location, range.length, static_cast<unsigned>(text.size()));
  }
  if (encoding != kKvStringEncodingUTF8) return 0;
  // No buffer: measures only, whatever maxBufLen says.
  std::size_t capacity = buffer == nullptr ? SIZE_MAX : static_cast<std::size_t>(maxBufLen < 0 ? 0 : maxBufLen);
  std::size_t used = 0;
  if (isExternalRepresentation) {
    if (capacity < 3) return 0;
    if (buffer != nullptr) std::memcpy(buffer, kUtf8ByteOrderMark, 3);
    used = 3;
    if (capacity != SIZE_MAX) capacity -= 3;
  }
  // A lone surrogate, which has no UTF-8 form, as the loss byte, or as U+FFFD
  // without one; never part of a character.
  const auto loss = static_cast<char>(lossByte);
  const vx::unicode::Converted done = vx::unicode::utf16ToUtf8Bounded(
      text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)),
      buffer != nullptr ? reinterpret_cast<char*>(buffer) + used : nullptr, capacity,
      lossByte != 0 ? std::string_view(&loss, 1) : vx::unicode::kReplacementUtf8);
  used += done.bytes;
  if (usedBufLen != nullptr) *usedBufLen = static_cast<KvIndex>(used > INT32_MAX ? INT32_MAX : used);
  return static_cast<KvIndex>(done.units);
}

KvStringRef KvStringCreateWithBytesNoCopy(KvAllocatorRef /*allocator*/, const uint8_t* bytes, KvIndex numBytes,
                                          KvStringEncoding encoding, bool isExternalRepresentation,
                                          KvAllocatorRef contentsDeallocator) {
  if (encoding != kKvStringEncodingUTF8 || numBytes < 0 || (bytes == nullptr && numBytes != 0)) return nullptr;
  const auto* text = reinterpret_cast<const char*>(bytes);
  std::size_t size = static_cast<std::size_t>(numBytes);
  if (isExternalRepresentation && size >= 3 && std::memcmp(bytes, kUtf8ByteOrderMark, 3) == 0) {
    text += 3;
    size -= 3;
  }
  // The storage is UTF-16, so the bytes are converted rather than kept; a
  // deallocator that frees (the default, or null) frees them at once, since
  // the string never reads them again. On failure they stay the caller's.
  VxString* string = size == 0 ? VxString::alloc()->init() : vx::createStringFromUTF8(text, size);
  if (string == nullptr) return nullptr;
  const KvAllocatorRef deallocator = contentsDeallocator == nullptr ? kKvAllocatorDefault : contentsDeallocator;
  if (deallocator->freesContents) std::free(const_cast<uint8_t*>(bytes));
  return string;
}

KvComparisonResult KvStringCompare(KvStringRef a, KvStringRef b, KvOptionFlags compareOptions) {
  if (a == b) return kKvCompareEqualTo;
  if (a == nullptr) return kKvCompareLessThan;
  if (b == nullptr) return kKvCompareGreaterThan;
  const std::u16string_view x = a->characters();
  const std::u16string_view y = b->characters();
  // Code-unit order, of the full case foldings when case is ignored.
  const int result = (compareOptions & kKvCompareCaseInsensitive) != 0 ? vx::unicode::compareCaseFolded(x, y)
                                                                          : x.compare(y);
  return result < 0 ? kKvCompareLessThan : (result > 0 ? kKvCompareGreaterThan : kKvCompareEqualTo);
}
