// The decoding of a received notification signal. The input drives a small
// type-driven builder: it picks a body (the notification shape "sasa{sv}"
// most of the time, with user-info values of any type and nesting past the
// decoder's limit, or any other signature: wrong types, two objects, extra
// or missing values) and appends its values to a real sd-bus signal, which
// is sealed as a received one is and handed to the platform's decoder.
// Properties: the decoder never fails loudly; it gives a notification
// exactly when the body has the notification's shape with no object or one,
// whatever the user info holds, and then the name and object are the ones
// sent; the null object stands in the user info only where the body had
// something without a platform form (a descriptor, a dictionary keyed by
// descriptors, a container deeper than D-Bus's limit); a second decoding
// through the same cache gives the same values; the notification can be
// described.
//
// Each input costs about the same: the builder stops at kBuildValues values,
// the notification is described once, and the two decodings are compared
// value by value rather than through their descriptions.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "services/runloop/NotificationCodec.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxNull.h"
#include "vexbase/VxString.h"

namespace {

sd_bus* gBus = nullptr;
// The decoder's cache, made once and cleared after each input as the
// centre clears it after each pass of reading.
vx::notify::DecodeCache* gCache = nullptr;

// Deepest nesting the builder's own values reach before they turn basic;
// sd-bus itself allows 32 levels of arrays and 32 of structs in one
// signature, and variants start a signature afresh.
constexpr int kBuildDepth = 40;
// The most values the builder appends for one input, past which arrays are
// empty and variants hold basic values: a body of any shape still, at a cost
// per input that stops growing with the input's length (a longer input only
// chooses among more bodies of the same size).
constexpr int kBuildValues = 64;

struct Builder {
  FuzzedDataProvider& data;
  sd_bus_message* m;
  // The deepest level of a container appended, counted as D-Bus counts
  // nesting (the user info's array is 1, its entries 2, their variants 3); a
  // dictionary's entries count one level below its array.
  int deepest = 0;
  int values = 0;  // appended by value(), against kBuildValues
  bool ok = true;
  bool descriptor = false;  // a descriptor, or a dictionary keyed by them

  std::string text() {
    // UTF-8 only: sd-bus refuses anything else on append.
    std::string s = data.ConsumeRandomLengthString(48);
    std::u16string units;
    if (!fuzzsupport::strictUtf8ToUtf16(s, units)) s = "x";
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
  }

  void check(int r) {
    if (r < 0) ok = false;
  }

  // Appends one basic value of `type`.
  void basic(char type) {
    switch (type) {
      case 'y': { uint8_t v = data.ConsumeIntegral<uint8_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'b': { int v = data.ConsumeBool(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'n': { int16_t v = data.ConsumeIntegral<int16_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'q': { uint16_t v = data.ConsumeIntegral<uint16_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'i': { int32_t v = data.ConsumeIntegral<int32_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'u': { uint32_t v = data.ConsumeIntegral<uint32_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'x': { int64_t v = data.ConsumeIntegral<int64_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 't': { uint64_t v = data.ConsumeIntegral<uint64_t>(); check(sd_bus_message_append_basic(m, type, &v)); break; }
      case 'd': {
        uint64_t bits = data.ConsumeIntegral<uint64_t>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        check(sd_bus_message_append_basic(m, type, &v));
        break;
      }
      case 'o': check(sd_bus_message_append_basic(m, type, data.ConsumeBool() ? "/" : "/org/vexbase/x")); break;
      case 'g': check(sd_bus_message_append_basic(m, type, data.ConsumeBool() ? "" : "a{sv}")); break;
      case 'h': {
        // A descriptor has no platform form: the null object stands for it.
        descriptor = true;
        int fd = STDERR_FILENO;
        check(sd_bus_message_append_basic(m, type, &fd));
        break;
      }
      default: {
        const std::string s = text();
        check(sd_bus_message_append_basic(m, 's', s.c_str()));
        break;
      }
    }
  }

  // A complete type signature chosen by the input, at most `depth` deep.
  std::string signature(int depth) {
    static constexpr char kBasic[] = "ybnqiuxtdsogs";  // 'h' is chosen apart
    int pick = data.ConsumeIntegralInRange<int>(0, depth > 0 ? 9 : 4);
    if (pick <= 3) return std::string(1, kBasic[data.ConsumeIntegralInRange<std::size_t>(0, sizeof kBasic - 2)]);
    if (pick == 4) return data.ConsumeIntegralInRange<int>(0, 31) == 0 ? "h" : "s";
    if (pick <= 6) return "a" + signature(depth - 1);
    if (pick == 7) return "v";
    if (pick == 8) {
      static constexpr char kKeys[] = "sogiybnquxtdh";
      const char key = kKeys[data.ConsumeIntegralInRange<std::size_t>(0, sizeof kKeys - 2)];
      return std::string("a{") + key + signature(depth - 1) + "}";
    }
    std::string fields;
    const int count = data.ConsumeIntegralInRange<int>(1, 3);
    for (int k = 0; k < count; ++k) fields += signature(depth - 1);
    return "(" + fields + ")";
  }

  // Length of the complete type that starts at s[i].
  static std::size_t typeLength(const std::string& s, std::size_t i) {
    if (s[i] == 'a') return 1 + typeLength(s, i + 1);
    if (s[i] == '(' || s[i] == '{') {
      const char close = s[i] == '(' ? ')' : '}';
      std::size_t j = i + 1;
      while (s[j] != close) j += typeLength(s, j);
      return j + 1 - i;
    }
    return 1;
  }

  // Appends one value of the complete type `sig`; `level` counts the
  // containers around it.
  void value(const std::string& sig, int level) {
    if (!ok) return;
    const bool spent = ++values > kBuildValues;
    const char type = sig[0];
    if (type == 'a' || type == '(' || type == 'v') {
      deepest = std::max(deepest, level + (type == 'a' && sig[1] == '{' ? 2 : 1));
    }
    if (type == 'a' && sig[1] == '{' && sig[2] == 'h') descriptor = true;
    if (type == 'a') {
      const std::string element = sig.substr(1);
      check(sd_bus_message_open_container(m, 'a', element.c_str()));
      const int count = spent ? 0 : data.ConsumeIntegralInRange<int>(0, level > 8 ? 1 : 4);
      for (int k = 0; k < count && ok; ++k) {
        if (element[0] == '{') {
          const std::string inner = element.substr(1, element.size() - 2);
          check(sd_bus_message_open_container(m, 'e', inner.c_str()));
          value(inner.substr(0, 1), level + 2);
          value(inner.substr(1), level + 2);
          check(sd_bus_message_close_container(m));
        } else {
          value(element, level + 1);
        }
      }
      check(sd_bus_message_close_container(m));
    } else if (type == '(') {
      const std::string inner = sig.substr(1, sig.size() - 2);
      check(sd_bus_message_open_container(m, 'r', inner.c_str()));
      for (std::size_t i = 0; i < inner.size() && ok;) {
        const std::size_t n = typeLength(inner, i);
        value(inner.substr(i, n), level + 1);
        i += n;
      }
      check(sd_bus_message_close_container(m));
    } else if (type == 'v') {
      const std::string inner = signature(level < kBuildDepth && !spent ? 3 : 0);
      check(sd_bus_message_open_container(m, 'v', inner.c_str()));
      value(inner, level + 1);
      check(sd_bus_message_close_container(m));
    } else {
      basic(type);
    }
  }

  // A chain of variants (or arrays) `n` deep around a string: nesting well
  // past any limit.
  void deep(int n, bool arrays) {
    for (int k = 0; k < n && ok; ++k) {
      check(arrays ? sd_bus_message_open_container(m, 'a', std::string(static_cast<std::size_t>(n - k - 1), 'a').append("s").c_str())
                   : sd_bus_message_open_container(m, 'v', "v"));
      if (!ok) return;
    }
    // Inside the user-info value's variant (level 3): the chain, then for
    // variants one more around the string.
    deepest = std::max(deepest, arrays ? n + 3 : n + 4);
    if (!arrays) {
      check(sd_bus_message_open_container(m, 'v', "s"));
      check(sd_bus_message_append_basic(m, 's', "bottom"));
      check(sd_bus_message_close_container(m));
    } else {
      check(sd_bus_message_append_basic(m, 's', "bottom"));
    }
    for (int k = 0; k < n && ok; ++k) check(sd_bus_message_close_container(m));
  }
};

// Whether two decoded values are the same: the same kind of object with the
// same contents, all the way down (numbers of the same kind and bits, so
// that a NaN equals itself and -0 differs from 0; dictionaries with the same
// keys in the same order).
bool sameValue(VxObject* a, VxObject* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  if (a->isKindOfClass(VxString::classObject())) {
    return b->isKindOfClass(VxString::classObject()) && static_cast<VxString*>(a)->isEqualToString(b);
  }
  if (a->isKindOfClass(VxNumber::classObject())) {
    if (!b->isKindOfClass(VxNumber::classObject())) return false;
    auto* x = static_cast<VxNumber*>(a);
    auto* y = static_cast<VxNumber*>(b);
    if (x->kind() != y->kind()) return false;
    if (x->kind() == VxNumber::Kind::Real) {
      const double u = x->doubleValue(), v = y->doubleValue();
      return std::memcmp(&u, &v, sizeof u) == 0;
    }
    return x->kind() == VxNumber::Kind::Boolean ? x->boolValue() == y->boolValue()
                                                 : x->uint64Value() == y->uint64Value();
  }
  if (a->isKindOfClass(VxArray::classObject())) {
    if (!b->isKindOfClass(VxArray::classObject())) return false;
    auto* x = static_cast<VxArray*>(a);
    auto* y = static_cast<VxArray*>(b);
    if (x->count() != y->count()) return false;
    for (uint32_t i = 0; i < x->count(); ++i) {
      if (!sameValue(x->objectAtIndex(i), y->objectAtIndex(i))) return false;
    }
    return true;
  }
  if (a->isKindOfClass(VxDictionary::classObject())) {
    if (!b->isKindOfClass(VxDictionary::classObject())) return false;
    auto* x = static_cast<VxDictionary*>(a);
    auto* y = static_cast<VxDictionary*>(b);
    if (x->count() != y->count()) return false;
    for (uint32_t i = 0; i < x->count(); ++i) {
      if (!sameValue(x->keyAtIndex(i), y->keyAtIndex(i)) || !sameValue(x->objectAtIndex(i), y->objectAtIndex(i))) {
        return false;
      }
    }
    return true;
  }
  return false;  // the null object is one object: only a == b matches it
}

// Whether the null object stands anywhere in `value` (a decoded value nests
// at most kMaxDepth deep).
bool holdsNull(VxObject* value) {
  if (value == VxNull::null()) return true;
  if (value->isKindOfClass(VxArray::classObject())) {
    auto* array = static_cast<VxArray*>(value);
    for (uint32_t i = 0; i < array->count(); ++i) {
      if (holdsNull(array->objectAtIndex(i))) return true;
    }
  } else if (value->isKindOfClass(VxDictionary::classObject())) {
    auto* dictionary = static_cast<VxDictionary*>(value);
    for (uint32_t i = 0; i < dictionary->count(); ++i) {
      if (holdsNull(dictionary->objectAtIndex(i))) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A bus object over a socket pair that nobody answers: enough for sd-bus
  // to make and seal messages, no daemon needed.
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  FUZZ_CHECK(sd_bus_new(&gBus) >= 0);
  FUZZ_CHECK(sd_bus_set_fd(gBus, fds[0], fds[0]) >= 0);
  FUZZ_CHECK(sd_bus_start(gBus) >= 0);
  gCache = new vx::notify::DecodeCache;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  vx::AutoreleasePoolScope pool;
  sd_bus_message* m = nullptr;
  FUZZ_CHECK(sd_bus_message_new_signal(gBus, &m, vx::notify::kPath, vx::notify::kInterface, vx::notify::kMember) >= 0);
  Builder b{data, m};

  const int mode = data.ConsumeIntegralInRange<int>(0, 7);
  std::string name, object;
  int objects = 0;
  bool shaped = false;  // the body is "sasa{sv}"
  if (mode <= 5) {
    shaped = true;
    name = b.text();
    b.check(sd_bus_message_append_basic(m, 's', name.c_str()));
    b.check(sd_bus_message_open_container(m, 'a', "s"));
    objects = data.ConsumeIntegralInRange<int>(0, 9) == 0 ? 2 : data.ConsumeIntegralInRange<int>(0, 1);
    for (int k = 0; k < objects; ++k) {
      object = b.text();
      b.check(sd_bus_message_append_basic(m, 's', object.c_str()));
    }
    b.check(sd_bus_message_close_container(m));
    b.check(sd_bus_message_open_container(m, 'a', "{sv}"));
    const int entries = data.ConsumeIntegralInRange<int>(0, 6);
    for (int k = 0; k < entries && b.ok; ++k) {
      b.check(sd_bus_message_open_container(m, 'e', "sv"));
      const std::string key = b.text();
      b.check(sd_bus_message_append_basic(m, 's', key.c_str()));
      if (mode == 5 && k == 0) {
        // The value: a variant holding nesting past the decoder's limit.
        const bool arrays = data.ConsumeBool();
        const int n = data.ConsumeIntegralInRange<int>(1, arrays ? 31 : 64);
        b.check(sd_bus_message_open_container(m, 'v', arrays ? std::string(static_cast<std::size_t>(n), 'a').append("s").c_str() : "v"));
        b.deep(n, arrays);
        b.check(sd_bus_message_close_container(m));
      } else {
        b.value("v", 2);
      }
      b.check(sd_bus_message_close_container(m));
    }
    b.check(sd_bus_message_close_container(m));
    if (mode == 4 && data.ConsumeBool()) {
      shaped = false;  // one value too many
      b.value(b.signature(2), 0);
    }
  } else {
    // Any other body: a few values of fuzzer-chosen types.
    const int count = data.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < count && b.ok; ++k) b.value(b.signature(4), 0);
  }

  if (b.ok && sd_bus_message_seal(m, 1, 0) >= 0) {
    const char* signature = sd_bus_message_get_signature(m, true);
    if (std::strcmp(signature, "sasa{sv}") != 0) shaped = false;
    // Decoded twice through one cache, as repeated signals are: the second
    // decoding shares the first one's strings and gives the same result,
    // compared value by value.
    vx::notify::DecodeCache& cache = *gCache;
    VxNotification* n = vx::notify::decodeNotification(m, cache);
    VxNotification* again = vx::notify::decodeNotification(m, cache);
    FUZZ_CHECK((n == nullptr) == (again == nullptr));
    if (n != nullptr) {
      FUZZ_CHECK(vx::send(n->name(), &VxString::isEqualToString, again->name()));
      FUZZ_CHECK((n->object() == nullptr) == (again->object() == nullptr));
      FUZZ_CHECK(n->object() == nullptr || n->object()->isEqualToString(again->object()));
      FUZZ_CHECK(sameValue(n->userInfo(), again->userInfo()));
      again->release();
    }
    cache.clear();
    // Only the name and the object decide: what the user info holds never
    // makes a notification undecodable.
    FUZZ_CHECK((n != nullptr) == (shaped && objects <= 1));
    if (n != nullptr) {
      FUZZ_CHECK(n->name() != nullptr && name == n->name()->UTF8String());
      if (objects == 0) {
        FUZZ_CHECK(n->object() == nullptr);
      } else {
        FUZZ_CHECK(n->object() != nullptr && object == n->object()->UTF8String());
      }
      RefPtr<VxString> text = n->description();
      FUZZ_CHECK(text);
      // (A later duplicate key may replace a null value, so a body with a
      // descriptor may still decode without one.)
      if (n->userInfo() != nullptr && holdsNull(n->userInfo())) {
        FUZZ_CHECK(b.descriptor || b.deepest > vx::notify::kMaxDepth);
      }
      n->release();
    }
  }
  sd_bus_message_unref(m);
  return 0;
}
