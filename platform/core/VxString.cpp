#include "vexbase/VxString.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "core/Faults.h"
#include "core/StringInternal.h"
#include "text/Format.h"
#include "text/Scratch.h"
#include "vexbase/VxException.h"

VX_DEFINE_CLASS(VxString)

namespace {

// Constants by text, shared by VXSTR and KVSTR. Made on first use and never
// destroyed, so constants stay valid while static destructors run.
struct ConstantTable {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::mutex mutex;
  std::unordered_map<std::string, VxString*, Hash, std::equal_to<>> strings;
};

ConstantTable& constantTable() {
  static ConstantTable* const table = new ConstantTable;
  return *table;
}

bool utf8Fits(uint32_t maxLength, uint32_t used, uint32_t size) { return size <= maxLength - used; }

// What %@ writes for an object: a string's own characters, any other
// object's description (which may raise), "(null)" for a missing one.
void describeForFormat(std::u16string& out, const void* pointer) {
  const auto* object = static_cast<const VxObject*>(pointer);
  if (object->vxClass() == VxString::classObject()) {
    out.append(static_cast<const VxString*>(object)->characters());
    return;
  }
  RefPtr<VxString> description = object->description();
  out.append(description ? description->characters() : std::u16string_view(u"(null)"));
}

[[maybe_unused]] const bool describeHookInstalled = [] {
  vx::setDescribeHook(describeForFormat);
  return true;
}();

}  // namespace

VxString* VxString::stringWithUTF8String(const char* utf8) {
  return vx::autoreleased(alloc()->initWithUTF8String(utf8));
}

VxString* VxString::stringWithFormat(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* string = nullptr;
  try {
    string = alloc()->initWithFormat(format, arguments);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
  return vx::autoreleased(string);
}

VxString* VxString::makeConstant(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  ConstantTable& table = constantTable();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.strings.find(std::string_view(utf8));
    if (found != table.strings.end()) return found->second;
  }
  // A literal is the program's own text: an ill-formed byte becomes U+FFFD
  // rather than a missing constant.
  std::u16string text;
  vx::appendUtf8Lenient(text, utf8, SIZE_MAX);
  // Made outside the lock, which the runtime may need again while it
  // allocates; a thread that loses the race drops its copy.
  VxString* string = vx::createString(text);
  if (string == nullptr) return nullptr;
  std::lock_guard lock(table.mutex);
  auto [entry, inserted] = table.strings.emplace(utf8, string);
  if (!inserted) {
    string->release();
    return entry->second;
  }
  string->makeImmortal();
  return string;
}

VxString* VxString::init() {
  if (super::init() == nullptr) return nullptr;
  chars_ = u"";
  length_ = 0;
  return this;
}

void VxString::adoptBuffer(char16_t* owned, uint32_t length) {
  owned_ = owned;
  chars_ = owned != nullptr ? owned : u"";
  length_ = length;
}

VxString* VxString::initWithUTF8String(const char* utf8) {
  if (super::init() == nullptr) return nullptr;
  if (utf8 == nullptr) {
    release();
    return nullptr;
  }
  const std::size_t size = std::strlen(utf8);
  if (size == 0) return this;
  if (size > static_cast<std::size_t>(INT32_MAX)) {
    release();
    return nullptr;
  }
  // UTF-16 never needs more units than UTF-8 has bytes.
  auto* buffer = new char16_t[size];
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(buffer, static_cast<int32_t>(size), &length, utf8, static_cast<int32_t>(size), &error);
  if (U_FAILURE(error) || static_cast<std::size_t>(length) > vx::kMaxStringLength) {
    delete[] buffer;
    release();
    return nullptr;
  }
  if (static_cast<std::size_t>(length) + 64 < size) {  // much shorter: keep only what is used
    auto* exact = new char16_t[length];
    std::memcpy(exact, buffer, sizeof(char16_t) * static_cast<std::size_t>(length));
    delete[] buffer;
    buffer = exact;
  }
  adoptBuffer(buffer, static_cast<uint32_t>(length));
  return this;
}

VxString* VxString::initWithCharacters(const char16_t* characters, uint32_t length) {
  if (super::init() == nullptr) return nullptr;
  if ((characters == nullptr && length != 0) || length > vx::kMaxStringLength) {
    release();
    return nullptr;
  }
  if (length == 0) return this;
  auto* buffer = new char16_t[length];
  std::memcpy(buffer, characters, sizeof(char16_t) * length);
  adoptBuffer(buffer, length);
  return this;
}

VxString* VxString::initWithCharactersNoCopy(const char16_t* characters, uint32_t length, bool freeWhenDone) {
  if (super::init() == nullptr) return nullptr;
  if (vx::faults::shouldFail(vx::faults::Point::StringNoCopyInit) || (characters == nullptr && length != 0) ||
      length > vx::kMaxStringLength) {
    release();  // the buffer stays the caller's
    return nullptr;
  }
  if (characters != nullptr) chars_ = characters;
  length_ = length;
  if (freeWhenDone) freeWhenDone_ = const_cast<char16_t*>(characters);
  return this;
}

VxString* VxString::initWithFormat(VxString* format, va_list arguments) {
  if (super::init() == nullptr) return nullptr;
  if (format == nullptr) {
    release();
    return nullptr;
  }
  vx::ScratchText scratch;
  std::u16string& text = scratch.text();
  try {
    vx::appendFormat(text, format->characters(), arguments);
  } catch (...) {
    release();
    throw;
  }
  if (text.size() > vx::kMaxStringLength) {
    release();
    return nullptr;
  }
  if (text.empty()) return this;
  auto* buffer = new char16_t[text.size()];
  std::memcpy(buffer, text.data(), sizeof(char16_t) * text.size());
  adoptBuffer(buffer, static_cast<uint32_t>(text.size()));
  return this;
}

const char* VxString::UTF8String() {
  // Constants are shared between threads, so the cache is set once with a
  // compare-and-swap; a losing thread frees its own copy.
  std::atomic_ref<char*> cache(utf8_);
  if (char* cached = cache.load(std::memory_order_acquire)) return cached;
  const std::size_t capacity = std::size_t{3} * length_ + 1;
  auto* bytes = static_cast<char*>(std::malloc(capacity));
  if (bytes == nullptr) return nullptr;
  int32_t size = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(bytes, static_cast<int32_t>(capacity), &size, chars_, static_cast<int32_t>(length_), &error);
  if (U_FAILURE(error)) {  // a lone surrogate has no UTF-8 form
    std::free(bytes);
    return nullptr;
  }
  bytes[size] = 0;
  if (static_cast<std::size_t>(size) + 64 < capacity) {
    if (auto* shrunk = static_cast<char*>(std::realloc(bytes, static_cast<std::size_t>(size) + 1))) bytes = shrunk;
  }
  char* expected = nullptr;
  if (!cache.compare_exchange_strong(expected, bytes, std::memory_order_acq_rel)) {
    std::free(bytes);
    return expected;
  }
  return bytes;
}

uint32_t VxString::length() const { return length_; }

uint32_t VxString::maximumLengthOfBytesUsingEncoding(uint32_t encoding) const {
  // Three bytes per unit: a pair takes two units for its four bytes.
  return encoding == VxUTF8StringEncoding ? 3 * length_ : 0;
}

bool VxString::getBytes(void* buffer, uint32_t maxLength, uint32_t* usedLength, uint32_t encoding,
                        uint32_t /*options*/, VxRange range, VxRange* remainingRange) const {
  if (range.location > length_ || range.length > length_ - range.location) {
    VxException::raise(VxInvalidArgumentException(), VXSTR("getBytes: range {%u, %u} beyond length %u"),
                       range.location, range.length, length_);
  }
  uint32_t used = 0;
  uint32_t i = range.location;
  const uint32_t end = range.location + range.length;
  if (encoding == VxUTF8StringEncoding) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (i < end) {
      uint32_t next = i;
      UChar32 c;
      U16_NEXT(chars_, next, end, c);
      // A lone surrogate has no UTF-8 form: U+FFFD stands in, three bytes
      // for the one unit, within the bound of three bytes per unit.
      if (U_IS_SURROGATE(c)) c = 0xFFFD;
      const uint32_t size = U8_LENGTH(c);
      if (out == nullptr) {
        used += size;  // no buffer: measures only
      } else {
        if (!utf8Fits(maxLength, used, size)) break;
        U8_APPEND_UNSAFE(out, used, c);
      }
      i = next;
    }
  }
  if (usedLength != nullptr) *usedLength = used;
  if (remainingRange != nullptr) *remainingRange = VxRange{i, end - i};
  return i == end;
}

bool VxString::isEqualToString(const VxObject* other) const {
  if (other == this) return true;
  if (other == nullptr || !other->isKindOfClass(VxString::classObject())) return false;
  return static_cast<const VxString*>(other)->characters() == characters();
}

RefPtr<VxString> VxString::description() const { return RefPtr<VxString>(const_cast<VxString*>(this)); }

bool VxString::isEqual(const VxObject* other) const { return isEqualToString(other); }

void VxString::dealloc() {
  delete[] owned_;
  owned_ = nullptr;
  std::free(freeWhenDone_);
  freeWhenDone_ = nullptr;
  std::free(utf8_);
  utf8_ = nullptr;
  super::dealloc();
}

namespace vx {

VxString* createString(std::u16string_view text) {
  if (text.size() > kMaxStringLength) return nullptr;
  return VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size()));
}

VxString* createStringFromUTF8(const char* bytes, std::size_t size) {
  std::u16string text;
  if (!utf8ToUtf16(bytes, size, text)) return nullptr;
  return createString(text);
}

}  // namespace vx
