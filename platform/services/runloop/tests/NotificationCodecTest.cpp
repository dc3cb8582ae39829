// Decoding of bodies made and sealed in this process, as a received signal
// is sealed: what no bus daemon carries (nesting past the 64 levels D-Bus
// allows, which sd-bus itself builds) and what shows only across signals
// decoded through one cache. What a peer can send over a real bus is in
// BusTest.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RunLoopTestSupport.h"
#include "services/runloop/NotificationCodec.h"
#include "vexbase/Vexbase.h"
#include "vxtest/LiveObjects.h"

using namespace runloop_test;

namespace {

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A bus object over a socket pair that nobody answers: enough for sd-bus to
// make and seal messages, no daemon needed.
sd_bus* messageBus() {
  static sd_bus* const bus = [] {
    int fds[2];
    sd_bus* made = nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&made) < 0 ||
        sd_bus_set_fd(made, fds[0], fds[0]) < 0 || sd_bus_start(made) < 0) {
      return static_cast<sd_bus*>(nullptr);
    }
    return made;
  }();
  return bus;
}

// A notification signal whose body `append` writes, sealed; null when sd-bus
// refuses to make it.
Message sealed(const std::function<int(sd_bus_message*)>& append) {
  sd_bus_message* m = nullptr;
  if (messageBus() == nullptr ||
      sd_bus_message_new_signal(messageBus(), &m, vx::notify::kPath, vx::notify::kInterface, vx::notify::kMember) < 0) {
    return nullptr;
  }
  Message message(m);
  if (append(m) < 0 || sd_bus_message_seal(m, 1, 0) < 0) return nullptr;
  return message;
}

// A nesting, outermost first: 'v' a variant, 'a' an array of one element,
// 'r' a struct of one field, 'd' a dictionary of one entry keyed "k" (its
// array and its entry are two levels), 'h' a descriptor at the bottom;
// without 'h' the bottom is the string "bottom". The first kind is the
// user-info value's own variant, at level 3.
std::string signatureFrom(const std::string& kinds, std::size_t i) {
  if (i == kinds.size()) return "s";
  switch (kinds[i]) {
    case 'v': return "v";
    case 'a': return "a" + signatureFrom(kinds, i + 1);
    case 'r': return "(" + signatureFrom(kinds, i + 1) + ")";
    case 'd': return "a{s" + signatureFrom(kinds, i + 1) + "}";
    default: return "h";
  }
}

int appendNested(sd_bus_message* m, const std::string& kinds, std::size_t i) {
  if (i == kinds.size()) return sd_bus_message_append(m, "s", "bottom");
  const std::string inner = signatureFrom(kinds, i + 1);
  int r;
  switch (kinds[i]) {
    case 'v':
    case 'a':
    case 'r': {
      // The kinds are sd-bus's own type letters.
      if ((r = sd_bus_message_open_container(m, kinds[i], inner.c_str())) < 0) return r;
      if ((r = appendNested(m, kinds, i + 1)) < 0) return r;
      return sd_bus_message_close_container(m);
    }
    case 'd': {
      if ((r = sd_bus_message_open_container(m, 'a', ("{s" + inner + "}").c_str())) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'e', ("s" + inner).c_str())) < 0) return r;
      if ((r = sd_bus_message_append(m, "s", "k")) < 0) return r;
      if ((r = appendNested(m, kinds, i + 1)) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
    }
    default:
      return sd_bus_message_append(m, "h", STDERR_FILENO);
  }
}

// A body whose user info is "deep" = the nesting, then "after" = "kept".
int appendDeepUserInfo(sd_bus_message* m, const std::string& kinds) {
  int r = sd_bus_message_append(m, "sas", "Deep", 1, "me");
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
  if ((r = sd_bus_message_append(m, "s", "deep")) < 0) return r;
  // The first kind is the entry's variant.
  if ((r = sd_bus_message_open_container(m, 'v', signatureFrom(kinds, 1).c_str())) < 0) return r;
  if ((r = appendNested(m, kinds, 1)) < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  if ((r = sd_bus_message_append(m, "{sv}", "after", "s", "kept")) < 0) return r;
  return sd_bus_message_close_container(m);
}

// What %@ writes for the decoded nesting when the null object stands in the
// place of the kind at `nullFrom` (none when it is past the end): variants
// have no form of their own, arrays and structs are "(…)", dictionaries
// "{k = …}".
std::string expectedDescription(const std::string& kinds, std::size_t nullFrom) {
  std::string open, close;
  for (std::size_t i = 0; i < kinds.size() && i < nullFrom; ++i) {
    if (kinds[i] == 'a' || kinds[i] == 'r') {
      open += "(";
      close = ")" + close;
    } else if (kinds[i] == 'd') {
      open += "{k = ";
      close = "}" + close;
    }
  }
  return open + (nullFrom < kinds.size() ? "<null>" : "bottom") + close;
}

std::string repeated(char kind, std::size_t count) { return std::string(count, kind); }

constexpr std::size_t kNone = std::string::npos;

// Nesting to the deepest level a message may carry keeps every value; a
// container one level deeper, or a descriptor, becomes the null object in
// its place, and the rest of the user info stands.
TEST(NotificationCodec, NestingToTheLimitIsKeptAndWhatLiesPastItIsTheNullObject) {
  vxtest::LiveObjectCheck live;
  struct Row {
    const char* what;
    std::string kinds;
    std::size_t nullFrom;  // the kind the null object stands for
  };
  const Row rows[] = {
      {"variants to level 64", repeated('v', 62), kNone},
      {"variants to level 65", repeated('v', 63), 62},
      {"variants far past the limit", repeated('v', 120), 62},
      {"arrays to level 64", repeated('v', 30) + repeated('a', 32), kNone},
      {"arrays to level 65", repeated('v', 31) + repeated('a', 32), 62},
      {"structs to level 64", repeated('v', 31) + repeated('r', 31), kNone},
      {"structs to level 65", repeated('v', 31) + repeated('r', 32), 62},
      {"a dictionary whose entries are at level 64", repeated('v', 60) + "d", kNone},
      {"a dictionary whose entries would be at level 65", repeated('v', 61) + "d", 61},
      {"a descriptor", "vh", 1},
      {"a descriptor in an array in a struct", "varh", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Message m = sealed([&](sd_bus_message* msg) { return appendDeepUserInfo(msg, row.kinds); });
    ASSERT_TRUE(m);
    vx::notify::DecodeCache cache;
    RefPtr<VxNotification> got = adopt(vx::notify::decodeNotification(m.get(), cache));
    cache.clear();
    ASSERT_TRUE(got);
    EXPECT_EQ(text(got->object()), "me");
    ASSERT_NE(got->userInfo(), nullptr);
    EXPECT_EQ(described(got->userInfo()->objectForKey(VXSTR("deep"))), expectedDescription(row.kinds, row.nullFrom));
    EXPECT_EQ(text(got->userInfo()->objectForKey(VXSTR("after"))), "kept");
  }
}

// Containers decoded through one cache are shared only when they are the
// same: user infos with one value under different keys each keep their own
// key, and an empty list never stands for an empty dictionary.
TEST(NotificationCodec, OneCacheKeepsEachUserInfosOwnKeysAndKinds) {
  vxtest::LiveObjectCheck live;
  // In each half more signals than the cache has slots, so that some share
  // one: the first half's value is an empty list, the second's an empty
  // dictionary.
  constexpr int kSignals = 200;
  vx::notify::DecodeCache cache;
  std::vector<RefPtr<VxNotification>> decoded;
  for (int i = 0; i < kSignals; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "key-%03d", i);
    Message m = sealed([&](sd_bus_message* msg) {
      return i < kSignals / 2 ? sd_bus_message_append(msg, "sasa{sv}", "Same", 0, 1, key, "as", 0)
                        : sd_bus_message_append(msg, "sasa{sv}", "Same", 0, 1, key, "a{sv}", 0);
    });
    ASSERT_TRUE(m);
    decoded.push_back(adopt(vx::notify::decodeNotification(m.get(), cache)));
    ASSERT_TRUE(decoded.back());
  }
  for (int i = 0; i < kSignals; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "key-%03d", i);
    VxDictionary* info = decoded[static_cast<std::size_t>(i)]->userInfo();
    ASSERT_NE(info, nullptr) << i;
    ASSERT_EQ(info->count(), 1u) << i;
    ASSERT_EQ(text(info->keyAtIndex(0)), key);
    const VxClass* kind = i < kSignals / 2 ? VxArray::classObject() : VxDictionary::classObject();
    ASSERT_TRUE(info->objectAtIndex(0)->isKindOfClass(kind)) << key;
  }
  cache.clear();
}

}  // namespace
