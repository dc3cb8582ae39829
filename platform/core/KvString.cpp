// The core library's string functions over VxString.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/StringInternal.h"
#include "text/Format.h"
#include "text/Scratch.h"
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
  vx::ScratchText scratch;
  vx::appendFormat(scratch.text(), format->characters(), arguments);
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
  const int64_t capacity = buffer == nullptr ? INT64_MAX : (maxBufLen < 0 ? 0 : maxBufLen);
  int64_t used = 0;
  auto put = [&](const uint8_t* bytes, int64_t size) {
    if (buffer != nullptr) std::memcpy(buffer + used, bytes, static_cast<std::size_t>(size));
    used += size;
  };
  if (isExternalRepresentation) {
    if (capacity < 3) return 0;
    put(kUtf8ByteOrderMark, 3);
  }
  const auto end = static_cast<uint32_t>(range.location + range.length);
  uint32_t i = static_cast<uint32_t>(range.location);
  while (i < end) {
    uint32_t next = i;
    UChar32 c;
    U16_NEXT(text.data(), next, end, c);
    uint8_t bytes[4];
    int64_t size = 0;
    if (U_IS_SURROGATE(c) && lossByte != 0) {
      bytes[0] = lossByte;
      size = 1;
    } else {
      if (U_IS_SURROGATE(c)) c = 0xFFFD;  // no loss byte: the replacement character
      uint32_t at = 0;
      U8_APPEND_UNSAFE(bytes, at, c);
      size = at;
    }
    if (size > capacity - used) break;  // never part of a character
    put(bytes, size);
    i = next;
  }
  if (usedBufLen != nullptr) *usedBufLen = static_cast<KvIndex>(used > INT32_MAX ? INT32_MAX : used);
  return static_cast<KvIndex>(i - static_cast<uint32_t>(range.location));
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
  int result;
  if ((compareOptions & kKvCompareCaseInsensitive) != 0) {
    UErrorCode error = U_ZERO_ERROR;
    result = u_strCaseCompare(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()),
                              U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error)) result = x.compare(y);
  } else {
    result = x.compare(y);  // code-unit order
  }
  return result < 0 ? kKvCompareLessThan : (result > 0 ? kKvCompareGreaterThan : kKvCompareEqualTo);
}
