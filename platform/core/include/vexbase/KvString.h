// The core library's string functions (Kv...). Core strings are VxString
// objects; objects from a Create or Copy function are owned and released with
// KvRelease. vexbase/Kovex.h adds the preferences and the bundle.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "vexbase/Export.h"
#include "vexbase/VxString.h"

class VxDictionary;
class VxBundle;

using KvTypeRef = VxObject*;
using KvStringRef = VxString*;
using KvDictionaryRef = VxDictionary*;
using KvPropertyListRef = VxObject*;
using KvBundleRef = VxBundle*;
using KvIndex = int32_t;
using KvOptionFlags = uint32_t;
using KvStringEncoding = uint32_t;
using KvComparisonResult = int32_t;

struct KvRange {
  KvIndex location;
  KvIndex length;
};

struct KvAllocator;
using KvAllocatorRef = const KvAllocator*;
// The ordinary allocator.
VX_EXPORT extern const KvAllocatorRef kKvAllocatorDefault;
// As a deallocator: never free the bytes.
VX_EXPORT extern const KvAllocatorRef kKvAllocatorNull;

constexpr KvStringEncoding kKvStringEncodingUTF8 = 0x08000100;
constexpr KvOptionFlags kKvCompareCaseInsensitive = 1;
constexpr KvComparisonResult kKvCompareLessThan = -1;
constexpr KvComparisonResult kKvCompareEqualTo = 0;
constexpr KvComparisonResult kKvCompareGreaterThan = 1;

// A constant core string for a NUL-terminated literal; the same text always
// gives the same object. Never released.
VX_EXPORT KvStringRef __KvStringMakeConstantString(const char* literal);
#define KVSTR(literal) __KvStringMakeConstantString(literal)

VX_EXPORT void KvRelease(KvTypeRef object);

// The same directives as VxString's initWithFormat:. Raises what the
// formatting raises; null when the format is null.
VX_EXPORT KvStringRef KvStringCreateWithFormatAndArguments(KvAllocatorRef allocator, KvDictionaryRef formatOptions,
                                                 KvStringRef format, va_list arguments);
VX_EXPORT KvIndex KvStringGetLength(KvStringRef string);
// An upper bound of the bytes that `length` UTF-16 code units take in
// `encoding`; 0 for an encoding it does not know.
VX_EXPORT KvIndex KvStringGetMaximumSizeForEncoding(KvIndex length, KvStringEncoding encoding);
// Converts `range` into `buffer` (no terminator, at most maxBufLen bytes, no
// partial character); a lone surrogate, which has no UTF-8 form, is written
// as lossByte, or as U+FFFD when lossByte is 0. Gives the number of
// characters converted; *usedBufLen the bytes written. A null buffer
// measures; isExternalRepresentation puts a UTF-8 byte-order mark first. Raises
// VxInvalidArgumentException for a range beyond the text.
VX_EXPORT KvIndex KvStringGetBytes(KvStringRef string, KvRange range, KvStringEncoding encoding, uint8_t lossByte,
                         bool isExternalRepresentation, uint8_t* buffer, KvIndex maxBufLen,
                         KvIndex* usedBufLen);
// A string over the bytes; with kKvAllocatorNull as contentsDeallocator the
// bytes are never freed; with a deallocator that frees (the default, or null)
// they are freed once converted, since the text is kept as UTF-16. Null for
// bytes that are not valid in `encoding` (the bytes then stay the caller's).
VX_EXPORT KvStringRef KvStringCreateWithBytesNoCopy(KvAllocatorRef allocator, const uint8_t* bytes, KvIndex numBytes,
                                          KvStringEncoding encoding, bool isExternalRepresentation,
                                          KvAllocatorRef contentsDeallocator);
// With kKvCompareCaseInsensitive, compares by Unicode case folding.
VX_EXPORT KvComparisonResult KvStringCompare(KvStringRef a, KvStringRef b, KvOptionFlags compareOptions);
