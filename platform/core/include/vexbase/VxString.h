// VxString: immutable UTF-16 text. Also the type behind the core library's
// strings (KvStringRef), so both libraries share one formatter and one
// conversion path.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

// Encoding identifier of UTF-8 in the object library.
constexpr uint32_t VxUTF8StringEncoding = 4;

class VX_EXPORT VxString : public VxObject {
  VX_OBJECT(VxString, VxObject)

 public:
  // Autoreleased; null for a null pointer or bytes that are not UTF-8.
  static VxString* stringWithUTF8String(const char* utf8);
  // Autoreleased; formatted as initWithFormat does.
  static VxString* stringWithFormat(VxString* format, ...);
  // A constant string: never freed, retain and release do nothing, not
  // counted as a live object. Use VXSTR("...") for literals.
  static VxString* makeConstant(const char* utf8);

  VxString* init() override;  // the empty string
  // Null (and the object released) for a null pointer or invalid UTF-8.
  VxString* initWithUTF8String(const char* utf8);
  // Copies the characters.
  VxString* initWithCharacters(const char16_t* characters, uint32_t length);
  // Reads the buffer in place; frees it with free() on dealloc only when
  // freeWhenDone is true. Null for a null buffer with a nonzero length; on
  // that failure the buffer stays the caller's.
  VxString* initWithCharactersNoCopy(const char16_t* characters, uint32_t length, bool freeWhenDone);
  // printf-style directives plus %@ (an object's description, "(null)" for
  // null), %s (NUL-terminated UTF-8) and %S (NUL-terminated UTF-16). Raises
  // whatever a %@ description raises.
  VxString* initWithFormat(VxString* format, va_list arguments);

  // NUL-terminated UTF-8, owned by the string and valid while it lives; null
  // when the text holds a lone surrogate.
  const char* UTF8String();
  // In UTF-16 code units.
  uint32_t length() const;
  // An upper bound of the bytes of the text in `encoding`; 0 for an encoding
  // other than UTF-8.
  uint32_t maximumLengthOfBytesUsingEncoding(uint32_t encoding) const;
  // Converts `range` into `buffer` (no terminator), never more than maxLength
  // bytes and never a partial character. Each lone surrogate is written as
  // U+FFFD. Gives false when not all of the range was converted. A null
  // buffer measures (maxLength ignored). Raises VxInvalidArgumentException
  // for a range beyond the text.
  bool getBytes(void* buffer, uint32_t maxLength, uint32_t* usedLength, uint32_t encoding,
                uint32_t options, VxRange range, VxRange* remainingRange) const;
  // True only for a string of the same characters; any object or null.
  bool isEqualToString(const VxObject* other) const;

  std::u16string_view characters() const { return {chars_, length_}; }

  RefPtr<VxString> description() const override;
  void appendDescription(std::u16string& out) const override;  // the characters
  bool isEqual(const VxObject* other) const override;
  void dealloc() override;

 protected:
  VxString() = default;
  friend class VxObject;

 private:
  void adoptBuffer(char16_t* owned, uint32_t length);
  const char16_t* chars_ = u"";
  uint32_t length_ = 0;
  char16_t* owned_ = nullptr;  // freed with delete[]
  char16_t* freeWhenDone_ = nullptr;  // freed with free()
  char* utf8_ = nullptr;  // cache for UTF8String, freed with the string
};

// A constant VxString for a literal, made on first use and never freed.
#define VXSTR(literal)                                                        \
  ([]() -> VxString* {                                                        \
    static VxString* const constant = VxString::makeConstant(literal);        \
    return constant;                                                          \
  }())
