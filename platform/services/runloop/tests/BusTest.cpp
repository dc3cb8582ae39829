// The centre on a real session bus: a private dbus-daemon, other processes
// posting (corvane-post, gdbus) and a test-side sd-bus connection sending
// bodies of every shape. Real time, in short runs: each wait below is a
// bound on a run that normally ends at the first delivery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "RunLoopTestSupport.h"
#include "services/runloop/NotificationCodec.h"
#include "vexbase/Vexbase.h"
#include "vxtest/BusPeer.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/Faults.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"
#include "vxtest/SilentBus.h"

using namespace runloop_test;

namespace {

VxDistributedNotificationCenter* centre() { return VxDistributedNotificationCenter::defaultCenter(); }

std::string corvanePost() { return vxtest::buildDir() + "/bin/corvane-post"; }

// Runs the loop in short slices until `done` or about ten seconds.
bool runUntil(const std::function<bool()>& done) {
  for (int slice = 0; slice < 50 && !done(); ++slice) runFor(0.2);
  return done();
}

// A connection of the test's own, for sending bodies the platform would
// never send.
class Sender {
 public:
  Sender() { EXPECT_GE(sd_bus_open_user(&bus_), 0); }
  ~Sender() { sd_bus_flush_close_unref(bus_); }
  // Sends a Notification signal whose body `append` writes.
  void send(const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(bus_, &m, vx::notify::kPath, vx::notify::kInterface, vx::notify::kMember), 0);
    ASSERT_GE(append(m), 0);
    ASSERT_GE(sd_bus_send(bus_, m, nullptr), 0);
    sd_bus_message_unref(m);
    ASSERT_GE(sd_bus_flush(bus_), 0);
  }
  // Sends such a signal and gives the first failure (negative errno), or 0.
  int trySend(const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, vx::notify::kPath, vx::notify::kInterface, vx::notify::kMember);
    if (r >= 0) r = append(m);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    if (r >= 0) r = sd_bus_flush(bus_);
    return r < 0 ? r : 0;
  }
  std::string uniqueName() {
    const char* name = nullptr;
    EXPECT_GE(sd_bus_get_unique_name(bus_, &name), 0);
    return name ? name : "";
  }
  // A well-formed notification with `marker` as its object.
  void sendGood(const char* name, const char* marker) {
    send([&](sd_bus_message* m) { return sd_bus_message_append(m, "sasa{sv}", name, 1, marker, 0); });
  }

 private:
  sd_bus* bus_ = nullptr;
};

class BusTest : public ::testing::Test {
 protected:
  vxtest::PrivateBus bus;
};

TEST_F(BusTest, CorvanePostReachesAnObserverIntact) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("CorvPlanChangedNotification"), nullptr);
    auto posted = vxtest::runCaptured({corvanePost(), "start", "--client", "Zoë", "--client", "A", "--client", "雪",
                                      "--entity", "X", "--entity", "Ünits ☃"});
    ASSERT_EQ(posted.exitCode, 0) << posted.err;
    // Arrived at the socket, but not delivered outside a run.
    usleep(50 * 1000);
    EXPECT_TRUE(observer->received.empty());

    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxNotification* got = observer->received[0].get();
    EXPECT_EQ(text(got->name()), "CorvPlanChangedNotification");
    EXPECT_EQ(text(got->object()), "CorvPlanPulling");
    ASSERT_NE(got->userInfo(), nullptr);
    EXPECT_EQ(texts(got->userInfo()), (std::vector<std::string>{"CorvPlanClientIdentifiers", "CorvPlanEntityNames"}));
    EXPECT_EQ(texts(got->userInfo()->objectForKey(VXSTR("CorvPlanClientIdentifiers"))),
              (std::vector<std::string>{"Zoë", "A", "雪"}));
    EXPECT_EQ(texts(got->userInfo()->objectForKey(VXSTR("CorvPlanEntityNames"))),
              (std::vector<std::string>{"X", "Ünits ☃"}));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, CorvanePostEndStateAndNoObject) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("CorvPlanChangedNotification"), nullptr);
    for (const auto& args : {std::vector<std::string>{"end"}, {"state", "CorvPlanPushing"}, {"end", "--no-object"}}) {
      std::vector<std::string> argv{corvanePost()};
      argv.insert(argv.end(), args.begin(), args.end());
      ASSERT_EQ(vxtest::runCaptured(argv).exitCode, 0);
    }
    ASSERT_TRUE(runUntil([&] { return observer->received.size() >= 3; }));
    EXPECT_EQ(text(observer->received[0]->object()), "CorvPlanEnded");
    EXPECT_EQ(text(observer->received[1]->object()), "CorvPlanPushing");
    EXPECT_EQ(observer->received[2]->object(), nullptr);
    for (auto& got : observer->received) EXPECT_EQ(got->userInfo(), nullptr);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, GdbusEmitReachesAnObserver) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("CorvPlanChangedNotification"), nullptr);
    auto emitted = vxtest::runCaptured(
        {"gdbus", "emit", "--session", "--object-path", "/org/vexbase/DistributedNotificationCenter", "--signal",
         "org.vexbase.DistributedNotificationCenter.Notification", "'CorvPlanChangedNotification'",
         "['CorvPlanPulling']", "{'CorvPlanClientIdentifiers': <['A', 'B']>, 'CorvPlanEntityNames': <['X']>}"});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxNotification* got = observer->received[0].get();
    EXPECT_EQ(text(got->object()), "CorvPlanPulling");
    EXPECT_EQ(texts(got->userInfo()->objectForKey(VXSTR("CorvPlanClientIdentifiers"))),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(texts(got->userInfo()->objectForKey(VXSTR("CorvPlanEntityNames"))), (std::vector<std::string>{"X"}));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, OnlyObservedNamesAreDelivered) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    // A name no match rule can carry is still matched, by the centre.
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Mine"), nullptr);
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("it's \\ mine"), nullptr);
    Sender sender;
    sender.sendGood("Other", "1");
    sender.sendGood("Mine", "2");
    sender.sendGood("mine", "3");
    sender.sendGood("it's \\ mine", "4");
    sender.sendGood("it's", "5");
    sender.sendGood("Mine", "6");
    ASSERT_TRUE(runUntil([&] {
      return !observer->received.empty() && text(observer->received.back()->object()) == "6";
    }));
    std::vector<std::string> objects;
    for (auto& got : observer->received) objects.push_back(text(got->object()));
    EXPECT_EQ(objects, (std::vector<std::string>{"2", "4", "6"}));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, RemovalStopsDelivery) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> removed = Recorder::make();
    RefPtr<Recorder> kept = Recorder::make();
    centre()->addObserver(removed.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    centre()->addObserver(kept.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    Sender sender;
    sender.sendGood("Plan", "1");
    ASSERT_TRUE(runUntil([&] { return kept->received.size() == 1; }));
    centre()->removeObserver(removed.get(), VXSTR("Plan"), nullptr);
    sender.sendGood("Plan", "2");
    ASSERT_TRUE(runUntil([&] { return kept->received.size() == 2; }));
    EXPECT_EQ(removed->received.size(), 1u);
    centre()->removeObserver(kept.get(), nullptr, nullptr);
  });
}

// A body whose user info holds one value "deep" nested so that its deepest
// container, a variant, sits at `level` (D-Bus counts the user info's array
// as 1, its entry as 2, the value's variant as 3), then "after" = "kept".
int appendVariantChain(sd_bus_message* m, int level) {
  int r = sd_bus_message_append(m, "sas", "Plan", 0);
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
  if ((r = sd_bus_message_append(m, "s", "deep")) < 0) return r;
  const int variants = level - 2;
  for (int i = 0; i < variants; ++i) {
    if ((r = sd_bus_message_open_container(m, 'v', i + 1 < variants ? "v" : "s")) < 0) return r;
  }
  if ((r = sd_bus_message_append(m, "s", "bottom")) < 0) return r;
  for (int i = 0; i < variants + 1; ++i) {
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  if ((r = sd_bus_message_append(m, "{sv}", "after", "s", "kept")) < 0) return r;
  return sd_bus_message_close_container(m);
}

// Each body is followed by a good one, each on a connection of its own (a
// daemon drops a peer whose message it refuses). A body whose name or object
// cannot be read is dropped; any other arrives with every value in a
// platform form, the null object where there is none; the good one always
// arrives after it.
TEST_F(BusTest, BodiesArriveWithEveryValueOrAreDroppedAndTheNextGoodOneArrives) {
  ASSERT_TRUE(bus.started());
  struct Row {
    const char* what;
    std::function<int(sd_bus_message*)> append;
    // Checks what arrived; null when nothing may arrive.
    std::function<void(VxDictionary*)> arrived;
  };
  auto value = [](VxDictionary* info, const char* key) { return info->objectForKey(VxString::stringWithUTF8String(key)); };
  const int deepest = vxtest::deepestLevelCarried();
  const Row rows[] = {
      {"wrong signature", [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "Plan", "x"); }, nullptr},
      {"no user info", [](sd_bus_message* m) { return sd_bus_message_append(m, "sas", "Plan", 0); }, nullptr},
      {"two objects", [](sd_bus_message* m) { return sd_bus_message_append(m, "sasa{sv}", "Plan", 2, "a", "b", 0); },
       nullptr},
      {"a value after the user info",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "sasa{sv}s", "Plan", 0, 1, "k", "s", "v", "extra"); },
       nullptr},
      {"a descriptor",
       [](sd_bus_message* m) {
         return sd_bus_message_append(m, "sasa{sv}", "Plan", 0, 2, "fd", "h", STDERR_FILENO, "after", "s", "kept");
       },
       [&](VxDictionary* info) {
         EXPECT_EQ(value(info, "fd"), VxNull::null());
         EXPECT_EQ(text(value(info, "after")), "kept");
       }},
      {"integer keys",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "sasa{sv}", "Plan", 0, 1, "map", "a{is}", 1, 7, "seven"); },
       [&](VxDictionary* info) { EXPECT_EQ(described(value(info, "map")), "{7 = seven}"); }},
      {"nested as deep as the daemon carries", [&](sd_bus_message* m) { return appendVariantChain(m, deepest); },
       [&](VxDictionary* info) {
         EXPECT_EQ(text(value(info, "deep")), "bottom");
         EXPECT_EQ(text(value(info, "after")), "kept");
       }},
      // Refused by the daemon itself: nothing reaches the centre.
      {"nested one level deeper", [&](sd_bus_message* m) { return appendVariantChain(m, deepest + 1); }, nullptr},
  };
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    std::size_t expected = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      {
        // A refused body may cost the connection: the send's result is not
        // asked for.
        Sender sender;
        sender.trySend(row.append);
      }
      Sender sender;
      sender.sendGood("Plan", row.what);
      expected += row.arrived ? 2 : 1;
      ASSERT_TRUE(runUntil([&] { return observer->received.size() >= expected; }));
      ASSERT_EQ(observer->received.size(), expected);
      // Two senders' signals carry no order between them: the good one has
      // the row's text as its object, the body under test none.
      VxNotification* last = observer->received[expected - 1].get();
      if (!row.arrived) {
        EXPECT_EQ(text(last->object()), row.what);
        continue;
      }
      VxNotification* other = observer->received[expected - 2].get();
      if (last->object() == nullptr) std::swap(last, other);
      EXPECT_EQ(text(last->object()), row.what);
      EXPECT_EQ(other->object(), nullptr);
      ASSERT_NE(other->userInfo(), nullptr);
      row.arrived(other->userInfo());
    }
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

// Every D-Bus type with a platform form, as another client would send it.
TEST_F(BusTest, ReceivedValuesOfEveryTypeDecode) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Types"), nullptr);
    Sender sender;
    sender.send([](sd_bus_message* m) {
      return sd_bus_message_append(m, "sasa{sv}", "Types", 0, 14,
                                   "y", "y", 200, "n", "n", -2, "q", "q", 65535, "i", "i", -70000, "u", "u", 4000000000u,
                                   "x", "x", INT64_MIN, "t", "t", UINT64_MAX, "d", "d", -0.5, "b", "b", 0,
                                   "o", "o", "/a/b", "g", "g", "a{sv}", "r", "(si)", "pair", 7,
                                   "aai", "aai", 2, 2, 1, 2, 0, "a{ss}", "a{ss}", 1, "k", "v");
    });
    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxDictionary* got = observer->received[0]->userInfo();
    ASSERT_NE(got, nullptr);
    auto value = [&](const char* key) { return got->objectForKey(VxString::stringWithUTF8String(key)); };
    auto number = [&](const char* key) {
      VxObject* v = value(key);
      EXPECT_TRUE(v && v->isKindOfClass(VxNumber::classObject())) << key;
      return static_cast<VxNumber*>(v);
    };
    struct Row {
      const char* key;
      VxNumber::Kind kind;
      double asDouble;
    };
    const Row rows[] = {
        {"y", VxNumber::Kind::Unsigned, 200},       {"n", VxNumber::Kind::Signed, -2},
        {"q", VxNumber::Kind::Unsigned, 65535},     {"i", VxNumber::Kind::Signed, -70000},
        {"u", VxNumber::Kind::Unsigned, 4000000000.0}, {"d", VxNumber::Kind::Real, -0.5},
    };
    for (const Row& row : rows) {
      ASSERT_NE(number(row.key), nullptr);
      EXPECT_EQ(number(row.key)->kind(), row.kind) << row.key;
      EXPECT_EQ(number(row.key)->doubleValue(), row.asDouble) << row.key;
    }
    EXPECT_EQ(number("x")->int64Value(), INT64_MIN);
    EXPECT_EQ(number("t")->uint64Value(), UINT64_MAX);
    EXPECT_EQ(number("b")->kind(), VxNumber::Kind::Boolean);
    EXPECT_FALSE(number("b")->boolValue());
    EXPECT_EQ(text(value("o")), "/a/b");
    EXPECT_EQ(text(value("g")), "a{sv}");
    auto* pair = static_cast<VxArray*>(value("r"));
    ASSERT_TRUE(pair && pair->isKindOfClass(VxArray::classObject()));
    ASSERT_EQ(pair->count(), 2u);
    EXPECT_EQ(text(pair->objectAtIndex(0)), "pair");
    EXPECT_EQ(static_cast<VxNumber*>(pair->objectAtIndex(1))->int64Value(), 7);
    auto* nested = static_cast<VxArray*>(value("aai"));
    ASSERT_TRUE(nested && nested->isKindOfClass(VxArray::classObject()));
    ASSERT_EQ(nested->count(), 2u);
    EXPECT_EQ(static_cast<VxArray*>(nested->objectAtIndex(0))->count(), 2u);
    EXPECT_EQ(static_cast<VxArray*>(nested->objectAtIndex(1))->count(), 0u);
    auto* map = static_cast<VxDictionary*>(value("a{ss}"));
    ASSERT_TRUE(map && map->isKindOfClass(VxDictionary::classObject()));
    EXPECT_EQ(text(map->objectForKey(VXSTR("k"))), "v");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

// Dictionaries keyed by every basic type: the platform's dictionaries have
// text keys, so each key is held as its text (a number's description,
// "true"/"false", the path or signature itself). One keyed by descriptors
// has no form: the null object stands in its place.
TEST_F(BusTest, DictionariesWithKeysOfEveryBasicTypeDecodeWithTheKeysAsText) {
  ASSERT_TRUE(bus.started());
  struct Row {
    const char* entry;  // the user-info key, named for the dictionary's type
    const char* expected;
  };
  const Row rows[] = {
      {"a{ys}", "{200 = v}"},
      {"a{bs}", "{true = yes; false = no}"},
      {"a{ns}", "{-2 = v}"},
      {"a{qs}", "{65535 = v}"},
      {"a{is}", "{-70000 = v}"},
      {"a{us}", "{4000000000 = v}"},
      {"a{xs}", "{-9223372036854775808 = v}"},
      {"a{ts}", "{18446744073709551615 = v}"},
      // Each key in its shortest form that reads back as the same double.
      {"a{ds}", "{-0.5 = v; 1e+21 = w; 0.30000000000000004 = x; 123456789.5 = y}"},
      {"a{os}", "{/a/b = v}"},
      {"a{gs}", "{a{sv} = v}"},
      {"a{ss}", "{k = v}"},
      {"a{is} given 7 twice", "{7 = second}"},
      {"a{hs}", "<null>"},
  };
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Keys"), nullptr);
    Sender sender;
    sender.send([](sd_bus_message* m) {
      return sd_bus_message_append(
          m, "sasa{sv}", "Keys", 0, 14, "a{ys}", "a{ys}", 1, 200, "v", "a{bs}", "a{bs}", 2, 1, "yes", 0, "no",
          "a{ns}", "a{ns}", 1, -2, "v", "a{qs}", "a{qs}", 1, 65535, "v", "a{is}", "a{is}", 1, -70000, "v", "a{us}",
          "a{us}", 1, 4000000000u, "v", "a{xs}", "a{xs}", 1, INT64_MIN, "v", "a{ts}", "a{ts}", 1, UINT64_MAX, "v",
          "a{ds}", "a{ds}", 4, -0.5, "v", 1e21, "w", 0.30000000000000004, "x", 123456789.5, "y", "a{os}", "a{os}",
          1, "/a/b", "v", "a{gs}", "a{gs}", 1, "a{sv}",
          "v", "a{ss}", "a{ss}", 1, "k", "v", "a{is} given 7 twice", "a{is}", 2, 7, "first", 7, "second", "a{hs}",
          "a{hs}", 1, STDERR_FILENO, "v");
    });
    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxDictionary* got = observer->received[0]->userInfo();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->count(), std::size(rows));
    for (const Row& row : rows) {
      EXPECT_EQ(described(got->objectForKey(VxString::stringWithUTF8String(row.entry))), row.expected) << row.entry;
    }
    // A key given as a number is found by its text.
    auto* bytes = static_cast<VxDictionary*>(got->objectForKey(VXSTR("a{ys}")));
    EXPECT_EQ(text(bytes->objectForKey(VXSTR("200"))), "v");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

// Repeated texts and values are shared while a batch is read, but nothing is
// kept once the notifications that use them are gone.
TEST_F(BusTest, NothingOutlivesTheDeliveredNotifications) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("CorvPlanChangedNotification"), nullptr);
    runFor(0.05);
    const int64_t before = vx::liveObjectCount();
    auto posted = vxtest::runCaptured({corvanePost(), "start", "--client", "A", "--entity", "X", "--count", "20"});
    ASSERT_EQ(posted.exitCode, 0) << posted.err;
    ASSERT_TRUE(runUntil([&] { return observer->received.size() == 20; }));
    EXPECT_EQ(texts(observer->received[19]->userInfo()->objectForKey(VXSTR("CorvPlanEntityNames"))),
              (std::vector<std::string>{"X"}));
    observer->received.clear();
    EXPECT_EQ(vx::liveObjectCount(), before);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

// A peer's wide user info, with a key given again at the end: it arrives
// whole, in the order sent, the repeated key's later value in its first
// place, and every key is found.
TEST_F(BusTest, AWideUserInfoArrivesWholeInTheOrderSent) {
  ASSERT_TRUE(bus.started());
  constexpr int kKeys = 50000;
  auto key = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "key-%06d", i);
    return std::string(text);
  };
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Wide"), nullptr);
    Sender sender;
    sender.send([&](sd_bus_message* m) {
      int r = sd_bus_message_append(m, "sas", "Wide", 0);
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
      for (int i = 0; r >= 0 && i < kKeys; ++i) r = sd_bus_message_append(m, "{sv}", key(i).c_str(), "i", i);
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", key(7).c_str(), "s", "again");
      return r < 0 ? r : sd_bus_message_close_container(m);
    });
    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxDictionary* got = observer->received[0]->userInfo();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->count(), static_cast<uint32_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_EQ(text(got->keyAtIndex(static_cast<uint32_t>(i))), key(i));
      VxObject* value = got->objectForKey(VxString::stringWithUTF8String(key(i).c_str()));
      ASSERT_EQ(value, got->objectAtIndex(static_cast<uint32_t>(i))) << key(i);
      if (i == 7) {
        EXPECT_EQ(text(value), "again");
      } else {
        ASSERT_EQ(static_cast<VxNumber*>(value)->int64Value(), i);
      }
    }
    EXPECT_EQ(got->objectForKey(VXSTR("key-050000")), nullptr);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, ValuesOfEveryKindSurviveThePlatformsOwnPost) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Kinds"), nullptr);
    RefPtr<VxNumber> yes = adopt(VxNumber::alloc()->initWithBool(true));
    RefPtr<VxNumber> minus = adopt(VxNumber::alloc()->initWithInt64(-3));
    RefPtr<VxNumber> big = adopt(VxNumber::alloc()->initWithUInt64(UINT64_MAX));
    RefPtr<VxNumber> half = adopt(VxNumber::alloc()->initWithDouble(2.5));
    VxObject* mixedItems[] = {VXSTR("s"), minus.get()};
    RefPtr<VxArray> mixed = adopt(VxArray::alloc()->initWithObjects(mixedItems, 2));
    VxObject* innerValues[] = {half.get()};
    VxString* innerKeys[] = {VXSTR("half")};
    RefPtr<VxDictionary> inner = adopt(VxDictionary::alloc()->initWithObjects(innerValues, innerKeys, 1));
    VxObject* values[] = {yes.get(), minus.get(), big.get(), mixed.get(), inner.get(), VXSTR("ü")};
    VxString* keys[] = {VXSTR("b"), VXSTR("x"), VXSTR("t"), VXSTR("av"), VXSTR("dict"), VXSTR("s")};
    RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 6));
    ASSERT_TRUE(centre()->postNotificationName(VXSTR("Kinds"), VXSTR("me"), userInfo.get()));
    ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
    VxDictionary* got = observer->received[0]->userInfo();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(texts(got), (std::vector<std::string>{"b", "x", "t", "av", "dict", "s"}));
    auto number = [&](const char* key) { return static_cast<VxNumber*>(got->objectForKey(VxString::stringWithUTF8String(key))); };
    EXPECT_EQ(number("b")->kind(), VxNumber::Kind::Boolean);
    EXPECT_TRUE(number("b")->boolValue());
    EXPECT_EQ(number("x")->int64Value(), -3);
    EXPECT_EQ(number("t")->uint64Value(), UINT64_MAX);
    auto* array = static_cast<VxArray*>(got->objectForKey(VXSTR("av")));
    ASSERT_EQ(array->count(), 2u);
    EXPECT_EQ(text(array->objectAtIndex(0)), "s");
    EXPECT_EQ(static_cast<VxNumber*>(array->objectAtIndex(1))->int64Value(), -3);
    auto* dict = static_cast<VxDictionary*>(got->objectForKey(VXSTR("dict")));
    EXPECT_EQ(static_cast<VxNumber*>(dict->objectForKey(VXSTR("half")))->doubleValue(), 2.5);
    EXPECT_EQ(text(got->objectForKey(VXSTR("s"))), "ü");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

// The platform's own post nests as deep as every bus daemon carries (63
// levels: dbus-broker refuses 64) and refuses what lies deeper, with one
// line, before the daemon can drop its connection for it: the next post
// still arrives.
TEST_F(BusTest, APostNestsAsDeepAsEveryDaemonCarriesAndNoDeeper) {
  ASSERT_TRUE(bus.started());
  // Lists: the k-th one's variant sits at level 1 + 2k, its array at 2 + 2k;
  // the innermost one holds a string. Dictionaries: the k-th one's variant at 3k, its
  // array at 3k + 1, its entries at 3k + 2, and the string at the bottom has
  // its variant one level below the innermost entries.
  auto lists = [](int count) {
    VxObject* items[1] = {VXSTR("bottom")};
    VxObject* value = vx::autoreleased(VxArray::alloc()->initWithObjects(items, 1));
    for (int k = 1; k < count; ++k) {
      items[0] = value;
      value = vx::autoreleased(VxArray::alloc()->initWithObjects(items, 1));
    }
    return value;
  };
  auto dictionaries = [](int count) {
    VxObject* value = VXSTR("bottom");
    VxString* keys[1] = {VXSTR("k")};
    for (int k = 0; k < count; ++k) {
      VxObject* values[1] = {value};
      value = vx::autoreleased(VxDictionary::alloc()->initWithObjects(values, keys, 1));
    }
    return value;
  };
  struct Row {
    const char* what;
    std::function<VxObject*()> value;
    bool posted;
  };
  const Row rows[] = {
      {"lists to level 62", [&] { return lists(30); }, true},
      {"lists to level 64", [&] { return lists(31); }, false},
      {"dictionaries to level 63", [&] { return dictionaries(20); }, true},
      {"dictionaries whose innermost array sits at level 64", [&] { return dictionaries(21); }, false},
  };
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Nested"), nullptr);
    std::size_t arrived = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      VxObject* values[] = {row.value()};
      VxString* keys[] = {VXSTR("deep")};
      RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 1));
      vxtest::CaptureFd log(2);
      EXPECT_EQ(centre()->postNotificationName(VXSTR("Nested"), VXSTR("nested"), userInfo.get()), row.posted);
      ASSERT_TRUE(centre()->postNotificationName(VXSTR("Nested"), VxString::stringWithUTF8String(row.what), nullptr));
      arrived += row.posted ? 2 : 1;
      ASSERT_TRUE(runUntil([&] { return observer->received.size() >= arrived; }));
      ASSERT_EQ(observer->received.size(), arrived);
      EXPECT_EQ(text(observer->received.back()->object()), row.what);
      if (row.posted) {
        VxNotification* got = observer->received[arrived - 2].get();
        EXPECT_EQ(described(got->userInfo()), described(userInfo.get()));
      }
      EXPECT_EQ(vxtest::consoleMessages(log.finish()),
                row.posted ? std::vector<std::string>{}
                           : std::vector<std::string>{
                                 "notification Nested not posted: its user info has a value that cannot be sent"});
    }
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(BusTest, APostWithAValueThatCannotBeSentFailsWithOneLine) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    RefPtr<VxDate> date = adopt(VxDate::alloc()->init());
    VxObject* values[] = {date.get()};
    VxString* keys[] = {VXSTR("when")};
    RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 1));
    vxtest::CaptureFd log(2);
    EXPECT_FALSE(centre()->postNotificationName(VXSTR("Plan"), nullptr, userInfo.get()));
    const std::string said = log.finish();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  });
}

struct NoBusRow {
  const char* what;
  std::string address;  // DBUS_SESSION_BUS_ADDRESS
  const char* reason;
};

TEST(NoBusTest, RunsReturnAndTheLossIsSaidOnceWithTheAddressAndTheReason) {
  const std::string dir = vxtest::makeTempDir("vxnobus");
  const NoBusRow rows[] = {
      {"no socket there", "unix:path=" + dir + "/bus", "No such file or directory"},
      {"no D-Bus address at all", "garbage", "not a D-Bus address"},
  };
  for (const NoBusRow& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string& address = row.address;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    onFreshThread([&] {
      vxtest::CaptureFd log(2);
      RefPtr<Recorder> observer = Recorder::make();
      centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
      runFor(0.2);
      runFor(0.2);
      EXPECT_FALSE(centre()->postNotificationName(VXSTR("Plan"), nullptr, nullptr));
      centre()->removeObserver(observer.get(), nullptr, nullptr);
      EXPECT_EQ(vxtest::consoleMessages(log.finish()),
                (std::vector<std::string>{
                    "session bus not available: " + address + ": " + row.reason +
                        "; notifications resume when it is back",
                    "notification Plan not posted: session bus not available: " + address + ": " + row.reason}));
    });
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  rmdir(dir.c_str());
}

// Each row: the environment that names the bus (or none), and what the
// thread's observers hear: the outage, once, with the address where there
// is one and the reason; never that it listens.
TEST(NoBusTest, ObserversHearOfTheOutageWithItsAddressAndReason) {
  const std::string dir = vxtest::makeTempDir("vxnobus");
  struct Row {
    std::optional<std::string> address;
    std::optional<std::string> runtime;
    std::string heard;
  };
  const Row rows[] = {
      {"unix:path=" + dir + "/bus", std::nullopt,
       "address=unix:path=" + dir + "/bus reason=No such file or directory"},
      {std::nullopt, std::nullopt, "reason=neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
  };
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime = savedRuntime ? savedRuntime : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.heard);
    if (row.address) {
      setenv("DBUS_SESSION_BUS_ADDRESS", row.address->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    unsetenv("XDG_RUNTIME_DIR");
    onFreshThread([&] {
      vxtest::CaptureFd log(2);
      RefPtr<Recorder> observer = Recorder::make();
      BusStateRecorder busState;
      centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
      runFor(0.6);
      runFor(0.6);
      centre()->removeObserver(observer.get(), nullptr, nullptr);
      log.finish();
      EXPECT_TRUE(observer->received.empty());
      EXPECT_EQ(busState.heard, std::vector<std::string>{"not available " + row.heard});
    });
  }
  if (savedRuntime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  rmdir(dir.c_str());
}

// The loss and the return are said once each, and the thread's own
// observers hear of the return: after the matches are in place, before what
// the bus delivers from then on.
TEST_F(BusTest, SurvivesTheBusDyingAndResumesWhenItIsBack) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    BusStateRecorder back;
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    std::vector<std::string> order;
    observer->onNotification = [&](VxNotification* n) { order.push_back(text(n->object())); };
    back.onEvent = [&](const std::string& event) {
      if (event != "connected again") return;
      order.push_back("back");
      EXPECT_EQ(countLines(log.text(), "session bus connected again"), 1) << log.text();
    };
    {
      Sender sender;
      sender.sendGood("Plan", "before");
      ASSERT_TRUE(runUntil([&] { return observer->received.size() == 1; }));
    }

    bus.kill();
    runFor(0.3);
    runFor(0.3);
    EXPECT_EQ(countLines(log.text(), "session bus not available"), 1) << log.text();

    ASSERT_TRUE(bus.restart());
    // Tried again on its backoff: well within a few seconds.
    ASSERT_TRUE(runUntil([&] { return back.count("connected again") == 1; })) << log.text();
    {
      Sender sender;
      sender.sendGood("Plan", "after");
      ASSERT_TRUE(runUntil([&] { return observer->received.size() == 2; }));
    }
    runFor(0.2);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "back", "after"}));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    const std::vector<std::string> said = vxtest::consoleMessages(log.finish());
    // How the end shows depends on when sd-bus read it.
    const std::string lost = "session bus not available: " + bus.address() + ": ";
    const std::string resume = "; notifications resume when it is back";
    EXPECT_THAT(said, ::testing::ElementsAre(::testing::AnyOf(lost + "the connection was closed" + resume,
                                                              lost + "Connection reset by peer" + resume),
                                             "session bus connected again"));
  });
}

// A poll short of memory says nothing of the bus: the run loop's waits fail
// that way a few times, and the connection is kept, nothing is said, and
// the notification arrives.
TEST_F(BusTest, APollShortOfMemoryKeepsTheConnection) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    vx::faults::Scope faults;
    vx::faults::arm(vx::faults::Point::Poll, ENOMEM, 5);
    {
      Sender sender;
      sender.sendGood("Plan", "through");
      ASSERT_TRUE(runUntil([&] { return observer->received.size() == 1; }));
    }
    EXPECT_GE(vx::faults::passes(vx::faults::Point::Poll), 6u);
    EXPECT_EQ(text(observer->received[0]->object()), "through");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    EXPECT_EQ(vxtest::consoleMessages(log.finish()), std::vector<std::string>{});
  });
}

// A daemon that does not answer for a while (stopped, swapped out) is slow,
// not gone: its connection is said to be away once its first exchange has
// waited its bound, kept, and used as soon as the daemon answers.
TEST_F(BusTest, ADaemonThatAnswersLateIsKeptAndUsed) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    bus.pause();
    const auto before = std::chrono::steady_clock::now();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(held, 0.9);
    EXPECT_LT(held, 1.5);
    BusStateRecorder back;
    for (int run = 0; run < 5; ++run) runFor(0.3);
    EXPECT_EQ(countLines(log.text(), "session bus connected again"), 0) << log.text();
    bus.resume();
    ASSERT_TRUE(runUntil([&] { return back.count("connected again") == 1; })) << log.text();
    {
      Sender sender;
      sender.sendGood("Plan", "late");
      ASSERT_TRUE(runUntil([&] { return observer->received.size() == 1; }));
    }
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    EXPECT_EQ(vxtest::consoleMessages(log.finish()),
              (std::vector<std::string>{"session bus not available: " + bus.address() +
                                            ": no answer yet; notifications resume when it is back",
                                        "session bus connected again"}));
  });
}

// Only the centre itself tells its bus observers of the bus: a signal that
// a peer sends under any name, the names such events once had among them,
// reaches only the observers of that name, even through a rule that takes
// every notification.
TEST_F(BusTest, TheCentresWordOnItsBusCannotBeForged) {
  ASSERT_TRUE(bus.started());
  for (const char* forged : {"VxSessionBusConnectedAgainNotification", "VxSessionBusListeningNotification",
                             "VxSessionBusNotAvailableNotification", "sessionBusConnectedAgain"}) {
    SCOPED_TRACE(forged);
    onFreshThread([&] {
      RefPtr<Recorder> observer = Recorder::make();
      BusStateRecorder busState;
      // A name no rule can carry: its match takes every notification.
      centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("it's \\ mine"), nullptr);
      runFor(0.05);
      Sender sender;
      sender.sendGood(forged, "forged");
      sender.sendGood("it's \\ mine", "real");
      ASSERT_TRUE(runUntil([&] { return !observer->received.empty(); }));
      runFor(0.2);
      ASSERT_EQ(observer->received.size(), 1u);
      EXPECT_EQ(text(observer->received[0]->object()), "real");
      EXPECT_EQ(busState.heard, std::vector<std::string>{"listening"});
      centre()->removeObserver(observer.get(), nullptr, nullptr);
    });
  }
}

// What the thread's own observers hear of the bus, in order with what it
// delivers: that the matches are in place (once), that it is gone (with the
// address and the reason), that it is back; and each notification from the
// bus names the connection that sent it.
TEST_F(BusTest, ObserversHearThatItListensThatItIsGoneAndThatItIsBack) {
  ASSERT_TRUE(bus.started());
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    BusStateRecorder busState;
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    std::vector<std::string> heard;
    observer->onNotification = [&](VxNotification* n) { heard.push_back(text(n->name()) + " " + text(n->object())); };
    busState.onEvent = [&](const std::string& event) { heard.push_back(event); };
    std::string senderName;
    {
      Sender sender;
      senderName = sender.uniqueName();
      sender.sendGood("Plan", "before");
      ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
    }
    EXPECT_EQ(text(observer->received[0]->sender()), senderName);
    bus.kill();
    ASSERT_TRUE(runUntil([&] { return heard.size() == 3; }));
    ASSERT_TRUE(bus.restart());
    ASSERT_TRUE(runUntil([&] { return heard.size() == 4; })) << log.text();
    {
      Sender sender;
      sender.sendGood("Plan", "after");
      ASSERT_TRUE(runUntil([&] { return heard.size() == 5; }));
    }
    runFor(0.2);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    const std::string lost = "not available address=" + bus.address() + " reason=";
    EXPECT_THAT(heard, ::testing::ElementsAre("listening", "Plan before",
                                              ::testing::AnyOf(lost + "the connection was closed",
                                                               lost + "Connection reset by peer"),
                                              "connected again", "Plan after"));
  });
}

// A daemon that takes the connection and never answers (stopped, wedged):
// the first exchange gives up after its bound and says so once, the
// connection is kept (never opened again: it has not failed), a post gives
// up after its bound, and the bus is never said to be back.
TEST(SilentBusTest, IsSaidAwayOnceKeptAndNeverSaidToBeBack) {
  vxtest::SilentBus silent;
  ASSERT_TRUE(silent.started());
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    for (int run = 0; run < 8; ++run) runFor(0.3);
    EXPECT_FALSE(centre()->postNotificationName(VXSTR("Plan"), nullptr, nullptr));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    EXPECT_EQ(vxtest::consoleMessages(log.finish()),
              (std::vector<std::string>{
                  "session bus not available: " + silent.address() +
                      ": no answer yet; notifications resume when it is back",
                  "notification Plan not posted: session bus not available: " + silent.address() +
                      ": no answer yet"}));
  });
  EXPECT_EQ(silent.connections(), 1);
}

TEST_F(BusTest, IsSaidToBeBackOnlyOnceARealDaemonAnswers) {
  ASSERT_TRUE(bus.started());
  const std::string socket = bus.address().substr(std::string("unix:path=").size());
  bus.kill();
  onFreshThread([&] {
    vxtest::CaptureFd log(2);
    RefPtr<Recorder> observer = Recorder::make();
    {
      vxtest::SilentBus silent(socket);
      ASSERT_TRUE(silent.started());
      centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
      for (int run = 0; run < 5; ++run) runFor(0.3);
      EXPECT_EQ(countLines(log.text(), "session bus connected again"), 0) << log.text();
    }
    ASSERT_TRUE(bus.restart());
    ASSERT_TRUE(runUntil([&] { return countLines(log.text(), "session bus connected again") == 1; })) << log.text();
    {
      Sender sender;
      sender.sendGood("Plan", "answered");
      ASSERT_TRUE(runUntil([&] { return observer->received.size() == 1; }));
    }
    EXPECT_EQ(text(observer->received[0]->object()), "answered");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    const std::string said = log.finish();
    EXPECT_EQ(countLines(said, "session bus not available"), 1) << said;
    EXPECT_EQ(countLines(said, "session bus connected again"), 1) << said;
  });
}

}  // namespace
