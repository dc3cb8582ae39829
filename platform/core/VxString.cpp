#include "vexbase/VxString.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "core/Faults.h"
#include "core/StringInternal.h"
#include "core/ThreadState.h"
#include "text/Format.h"
#include "text/Scratch.h"
#include "text/Unicode.h"
#include "vexbase/Arguments.h"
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

}  // namespace

// What %@ writes for an object: a string's own characters, any other
// object's description (which may raise), "(null)" for a missing one.
void vx::describeForFormat(std::u16string& out, const void* pointer) {
  const auto* object = static_cast<const VxObject*>(pointer);
  if (object->vxClass() == VxString::classObject()) {
    out.append(static_cast<const VxString*>(object)->characters());
    return;
  }
  // A description that raises leaves none of its text behind.
  const std::size_t mark = out.size();
  try {
    object->appendDescription(out);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}


VxString* VxString::stringWithUTF8String(const char* utf8) {
  return vx::autoreleased(alloc()->initWithUTF8String(utf8));
}

VxString* VxString::stringWithFormat(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* string = nullptr;
  VX_ENDING_ARGUMENTS(arguments, string = alloc()->initWithFormat(format, arguments));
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
  const std::u16string text = vx::unicode::utf8ToUtf16Replacing(utf8);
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
  const std::string_view bytes(utf8);
  if (bytes.empty()) return this;
  vx::ScratchText scratch(vx::threadScratchText());
  std::u16string& text = scratch.text();
  if (!vx::unicode::appendUtf8ToUtf16(text, bytes) || text.size() > vx::kMaxStringLength) {
    release();
    return nullptr;
  }
  auto* buffer = new char16_t[text.size()];
  std::memcpy(buffer, text.data(), sizeof(char16_t) * text.size());
  adoptBuffer(buffer, static_cast<uint32_t>(text.size()));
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
  vx::ScratchText scratch(vx::threadScratchText());
  std::u16string& text = scratch.text();
  try {
    vx::appendFormat(text, format->characters(), arguments, vx::describeForFormat);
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
  vx::ScratchBytes scratch(vx::threadScratchBytes());
  std::string& text = scratch.text();
  // A lone surrogate has no UTF-8 form: no text at all.
  if (!vx::unicode::appendUtf16ToUtf8(text, characters())) return nullptr;
  auto* bytes = static_cast<char*>(std::malloc(text.size() + 1));
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = 0;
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
    // A lone surrogate (one cut by the range too) is written as U+FFFD, three
    // bytes for its one unit, within the bound of three bytes per unit. No
    // buffer: measures only.
    const vx::unicode::Converted done =
        vx::unicode::utf16ToUtf8Bounded(characters().substr(range.location, range.length),
                                        static_cast<char*>(buffer), buffer != nullptr ? maxLength : SIZE_MAX);
    used = static_cast<uint32_t>(done.bytes);
    i += static_cast<uint32_t>(done.units);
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
void VxString::appendDescription(std::u16string& out) const { out.append(characters()); }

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

RefPtr<VxString> formatted(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  RefPtr<VxString> text;
  VX_ENDING_ARGUMENTS(arguments, text = adopt(VxString::alloc()->initWithFormat(format, arguments)));
  return text;
}

VxString* createStringFromUTF8(const char* bytes, std::size_t size) {
  ScratchText scratch(threadScratchText());
  if (!unicode::appendUtf8ToUtf16(scratch.text(), std::string_view(bytes, size))) return nullptr;
  return createString(scratch.text());
}

}  // namespace vx
