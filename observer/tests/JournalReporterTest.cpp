// The journal reporter: plan notifications in, through the listener and a
// real delivery, and the journal fields out, read back from a real datagram
// socket standing for the journal's native socket while standard error is a
// stream socket that JOURNAL_STREAM names, as systemd sets it up.
#include "JournalReporter.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ObserverTestSupport.h"
#include "TQNoteListener.h"
#include "vxtest/BusPeer.h"
#include "vxtest/JournalStream.h"

using namespace observertest;

namespace {

using observer::JournalReporter;
using Fields = std::vector<std::pair<std::string, std::string>>;

// An entry that carries fields of a plan: its message and those fields, in
// the order they came.
struct Carrier {
  std::string message;
  Fields fields;
  bool operator==(const Carrier&) const = default;
};

void PrintTo(const Carrier& carrier, std::ostream* os) {
  *os << ::testing::PrintToString(carrier.message) << " with " << ::testing::PrintToString(carrier.fields);
}

// The entries that carry a PLAN_ field; every entry must be a console line
// (MESSAGE, PRIORITY=6, SYSLOG_IDENTIFIER).
std::vector<Carrier> carriers(const std::vector<vxtest::JournalEntry>& entries) {
  std::vector<Carrier> found;
  for (const vxtest::JournalEntry& entry : entries) {
    EXPECT_EQ(vxtest::valuesOf(entry, "PRIORITY"), std::vector<std::string>{"6"});
    EXPECT_EQ(vxtest::valuesOf(entry, "SYSLOG_IDENTIFIER"), std::vector<std::string>{vxtest::programName()});
    Fields plan;
    for (const auto& [name, value] : entry) {
      if (name.rfind("PLAN_", 0) == 0) plan.emplace_back(name, value);
    }
    const std::vector<std::string> message = vxtest::valuesOf(entry, "MESSAGE");
    EXPECT_EQ(message.size(), 1u);
    if (!plan.empty()) found.push_back({message.empty() ? std::string() : message[0], plan});
  }
  return found;
}

VxObject* number(int64_t value) { return vx::autoreleased(VxNumber::alloc()->initWithInt64(value)); }

VxArray* array(const std::vector<VxObject*>& objects) {
  return vx::autoreleased(VxArray::alloc()->initWithObjects(const_cast<VxObject**>(objects.data()),
                                                              static_cast<uint32_t>(objects.size())));
}

// "prefix-0" ... "prefix-(count-1)", as an array and as its texts.
std::pair<VxArray*, std::vector<std::string>> numbered(const std::string& prefix, std::size_t count) {
  std::vector<VxObject*> objects;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    texts.push_back(prefix + "-" + std::to_string(i));
    objects.push_back(str(texts.back().c_str()));
  }
  return {array(objects), texts};
}

Fields each(const char* name, const std::vector<std::string>& values, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  Fields fields;
  for (std::size_t i = from; i < values.size() && i < to; ++i) fields.emplace_back(name, values[i]);
  return fields;
}

Fields operator+(Fields a, const Fields& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char* const kRowEnd = "the row's end";

// Each arrival: a notification and the seconds since the previous one.
using Arrivals = std::vector<std::pair<double, VxNotification*>>;

class JournalReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadLibraryA("Corvane"), nullptr) << "libCorvane not found";
    listener = adopt(TQNoteListener::alloc()->init());
    ASSERT_TRUE(listener);
    // That the centre listens, from subscribing, is said before the test
    // begins, to no one.
    vxtest::deliverQueued();
  }
  void TearDown() override {
    listener = nullptr;
    resetState();
  }
  static void resetState() {
    observer::idleDeadline.clear();
    observer::planInProgress = false;
    observer::observation() = observer::Observation();
  }

  // Delivers the notifications in turn, as if from the bus, to a run whose
  // only reporter is the journal's, the time between them passing on a
  // driven clock (with `driven`; else on the real clock, without waiting);
  // then the entries that carry plan fields.
  std::vector<Carrier> carriersFor(const Arrivals& arrivals, bool driven) {
    resetState();
    observer::observation().addReporter(std::make_unique<JournalReporter>());
    {
      std::optional<vx::DrivenClock> clock;
      if (driven) clock.emplace();
      for (const auto& [after, notification] : arrivals) {
        if (clock) clock->advance(after);
        vxtest::arriveFromBus(notification);
        vxtest::deliverQueued();
      }
    }
    // Outside a delivery: an entry of its own at once, after the reports.
    VxLog(VXSTR("%s"), kRowEnd);
    return carriers(collector.entriesBefore(kRowEnd));
  }

  vx::AutoreleasePoolScope pool;
  vxtest::TerminationScope termination;
  vxtest::JournalReceiver journal;
  vxtest::JournalCollector collector{journal};
  vxtest::JournalStream standardError{2};
  RefPtr<TQNoteListener> listener;
};

// Each row: the notifications of a run, and the entries that carry plan
// fields with those fields. A plan's fields go on the first entry of its
// report, the values as the console lines show them (a client's
// description), control characters and line breaks kept as they are; a
// value missing or not a collection, or an empty one, gives no field.
// Notifications made in this process name no sender, so none of these has
// PLAN_SENDER (a posted one's is the next test's).
TEST_F(JournalReporterTest, EachPlanEventPutsItsFieldsOnItsReportsFirstEntry) {
  ASSERT_TRUE(VxLogToJournal());
  const char* start = "New Sync Plan Started";
  const char* end = "Sync Plan Ended";
  const Fields planStart{{"PLAN_EVENT", "plan-start"}};
  const Fields planEnd{{"PLAN_EVENT", "plan-end"}};
  const auto [manyClients, manyClientTexts] = numbered("client", 1500);
  const auto [fewEntities, fewEntityTexts] = numbered("entity", 10);
  const auto [halfClients, halfClientTexts] = numbered("client", 700);
  const auto [halfEntities, halfEntityTexts] = numbered("entity", 800);
  // Rows that time a plan run on a driven clock, the others on the real
  // one: the kernel queues only a few datagrams for a socket, and the
  // console log's wait for room there is a real wait for the collector only
  // on the real clock (a driven one would give the lines up at once).
  struct Row {
    const char* name;
    Arrivals arrivals;
    std::vector<Carrier> carriers;
    bool driven = false;
  };
  const Row rows[] = {
      {"a start with clients and entities",
       {{0, ::observertest::planStart(planUserInfo(strings({"A", "B"}), strings({"X", "Y"})))}},
       {{start, planStart + Fields{{"PLAN_CLIENT", "A"}, {"PLAN_CLIENT", "B"}, {"PLAN_ENTITY", "X"},
                                   {"PLAN_ENTITY", "Y"}}}}},
      {"empty lists", {{0, ::observertest::planStart(planUserInfo(strings({}), strings({})))}}, {{start, planStart}}},
      {"no user info", {{0, ::observertest::planStart(nullptr)}}, {{start, planStart}}},
      {"values that are not collections",
       {{0, ::observertest::planStart(planUserInfo(str("A"), number(7)))}},
       {{start, planStart}}},
      {"only the entities",
       {{0, ::observertest::planStart(dictionary({{"CorvPlanEntityNames", strings({"X"})}}))}},
       {{start, planStart + Fields{{"PLAN_ENTITY", "X"}}}}},
      {"elements by their description, control characters and line breaks whole",
       {{0, ::observertest::planStart(planUserInfo(
                  array({number(-3), strings({"p", "q"}), str("a\nb\r\x1b[2J\x7f"), str("Zo\xC3\xAB \xC2\x85")}),
                  strings({"\t", "two\nlines\n"})))}},
       {{start, planStart + Fields{{"PLAN_CLIENT", "-3"},
                                   {"PLAN_CLIENT", "(p, q)"},
                                   {"PLAN_CLIENT", "a\nb\r\x1b[2J\x7f"},
                                   {"PLAN_CLIENT", "Zo\xC3\xAB \xC2\x85"},
                                   {"PLAN_ENTITY", "\t"},
                                   {"PLAN_ENTITY", "two\nlines\n"}}}}},
      {"an end after a start, to the millisecond",
       {{0, ::observertest::planStart(nullptr)}, {2.2506, ::observertest::planEnd()}},
       {{start, planStart}, {end, planEnd + Fields{{"PLAN_DURATION_S", "2.251"}}}},
       true},
      {"a whole number of seconds",
       {{0, ::observertest::planStart(nullptr)}, {3, ::observertest::planEnd()}},
       {{start, planStart}, {end, planEnd + Fields{{"PLAN_DURATION_S", "3.000"}}}},
       true},
      {"an end without a start", {{0, ::observertest::planEnd()}}, {{end, planEnd}}, true},
      {"a second end has no start before it",
       {{0, ::observertest::planStart(nullptr)}, {0.5, ::observertest::planEnd()}, {0.5, ::observertest::planEnd()}},
       {{start, planStart}, {end, planEnd + Fields{{"PLAN_DURATION_S", "0.500"}}}, {end, planEnd}},
       true},
      {"another plan state: no fields",
       {{0, planNotification(str("CorvPlanPushing"), planUserInfo(strings({"A"}), strings({"X"})))}},
       {}},
      {"a notification without object: no fields", {{0, planNotification(nullptr)}}, {}},
      // The journal drops an entry of more than about a thousand fields
      // whole: the values stop at the most, the rest counted.
      {"more clients than an entry holds: the entities all, the clients to the most",
       {{0, ::observertest::planStart(planUserInfo(manyClients, fewEntities))}},
       {{start, planStart + each("PLAN_CLIENT", manyClientTexts, 0, 990) + Fields{{"PLAN_CLIENT_LEFT_OFF", "510"}} +
                    each("PLAN_ENTITY", fewEntityTexts)}}},
      {"both lists long: half the most each",
       {{0, ::observertest::planStart(planUserInfo(halfClients, halfEntities))}},
       {{start, planStart + each("PLAN_CLIENT", halfClientTexts, 0, 500) + Fields{{"PLAN_CLIENT_LEFT_OFF", "200"}} +
                    each("PLAN_ENTITY", halfEntityTexts, 0, 500) + Fields{{"PLAN_ENTITY_LEFT_OFF", "300"}}}}},
      {"exactly the most: nothing left off",
       {{0, ::observertest::planStart(planUserInfo(halfClients, numbered("entity", 300).first))}},
       {{start, planStart + each("PLAN_CLIENT", halfClientTexts) +
                    each("PLAN_ENTITY", numbered("entity", 300).second)}},
      },
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(carriersFor(row.arrivals, row.driven), ::testing::ElementsAreArray(row.carriers));
  }
  EXPECT_EQ(standardError.stream(), "") << "nothing on the stream itself";
}

// A notification from another process, on the real private bus and the real
// clock, names its sender: the poster's unique bus name is PLAN_SENDER on
// the start's entry and on the end's, after PLAN_EVENT.
TEST(JournalReporterOnTheBus, APostedPlanNamesItsSender) {
  ASSERT_NE(LoadLibraryA("Corvane"), nullptr);
  vx::AutoreleasePoolScope pool;
  vxtest::TerminationScope termination;
  vxtest::JournalReceiver journal;
  vxtest::JournalCollector collector{journal};
  vxtest::JournalStream standardError{2};
  observer::observation() = observer::Observation();
  observer::observation().addReporter(std::make_unique<JournalReporter>());
  {
    RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
    const std::string name = observer::utf8(observer::planChangedNotificationName());
    const std::string pulling = observer::utf8(observer::planPullingObject());
    const std::string ended = observer::utf8(observer::planEndedObject());
    ASSERT_TRUE(vxtest::postWithValue(name.c_str(), pulling.c_str(), {{"CorvPlanClientIdentifiers", {"A"}}}, "Other",
                                      "s", "x"));
    ASSERT_TRUE(vxtest::postWithValue(name.c_str(), ended.c_str(), {}, "Other", "s", "x"));
    RefPtr<VxDate> giveUp = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(20.0));
    while (observer::observation().planEndsSeen() == 0 && giveUp->timeIntervalSinceNow() > 0) {
      RefPtr<VxDate> slice = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(0.05));
      VxRunLoop::currentRunLoop()->runUntilDate(slice.get());
    }
  }
  ASSERT_EQ(observer::observation().planEndsSeen(), 1u);
  VxLog(VXSTR("%s"), kRowEnd);
  const std::vector<Carrier> found = carriers(collector.entriesBefore(kRowEnd));
  observer::observation() = observer::Observation();
  observer::idleDeadline.clear();
  observer::planInProgress = false;
  ASSERT_EQ(found.size(), 2u);
  for (const Carrier& carrier : found) {
    SCOPED_TRACE(carrier.message);
    ASSERT_GE(carrier.fields.size(), 2u);
    EXPECT_EQ(carrier.fields[1].first, "PLAN_SENDER");
    EXPECT_THAT(carrier.fields[1].second, ::testing::MatchesRegex(":[0-9]+\\.[0-9]+"));
  }
  EXPECT_EQ(found[0].message, "New Sync Plan Started");
  EXPECT_EQ(found[0].fields[2], (std::pair<std::string, std::string>("PLAN_CLIENT", "A")));
  EXPECT_EQ(found[1].message, "Sync Plan Ended");
}

TEST(JournalReporterDuration, IsSecondsToTheMillisecond) {
  const std::pair<double, const char*> rows[] = {
      {0.0, "0.000"}, {0.0004, "0.000"}, {0.0005, "0.001"}, {2.2506, "2.251"}, {59.9999, "60.000"},
      {86400.25, "86400.250"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(JournalReporter::durationText(seconds), text) << seconds;
}

}  // namespace
