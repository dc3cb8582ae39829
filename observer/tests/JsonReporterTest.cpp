// The JSON reporter: each event of the run in, its line on standard output
// out.
#include "JsonReporter.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <functional>
#include <limits>

#include "JsonLines.h"
#include "ObserverTestSupport.h"
#include "vxtest/NonBlockingPipe.h"

using namespace observertest;

namespace {

using observer::JsonReporter;
using observer::Texts;

const Texts kNone = std::nullopt;

// Each row: one event told to the reporter, and the one line it writes, its
// own fields only (every line is checked for "v", "time" and "pid").
struct EventRow {
  const char* name;
  std::function<void(JsonReporter&)> event;
  Json fields;
};

TEST(JsonReporterTest, WritesEachEventAsOneLine) {
  const EventRow rows[] = {
      {"listening", [](JsonReporter& r) { r.listening(); }, {{"event", "listening"}}},
      {"plan start with its sender and lists",
       [](JsonReporter& r) {
         r.planStart(":1.42", Texts{{"A", "B"}}, Texts{{"X"}});
       },
       {{"event", "plan-start"}, {"sender", ":1.42"}, {"clients", {"A", "B"}}, {"entities", {"X"}}}},
      {"plan start without sender or lists", [](JsonReporter& r) { r.planStart(std::nullopt, kNone, kNone); },
       {{"event", "plan-start"}, {"sender", nullptr}, {"clients", nullptr}, {"entities", nullptr}}},
      {"plan start with empty lists",
       [](JsonReporter& r) { r.planStart(std::nullopt, Texts{std::vector<std::string>{}}, kNone); },
       {{"event", "plan-start"}, {"sender", nullptr}, {"clients", Json::array()}, {"entities", nullptr}}},
      {"control characters and quotes escaped as JSON, not lost",
       [](JsonReporter& r) { r.planStart("\"q\"", Texts{{"a\nb\x7f", "Zo\xC3\xAB"}}, Texts{{"\t\\"}}); },
       {{"event", "plan-start"}, {"sender", "\"q\""}, {"clients", {"a\nb\x7f", "Zo\xC3\xAB"}}, {"entities", {"\t\\"}}}},
      {"text that is not UTF-8 written with U+FFFD",
       [](JsonReporter& r) { r.planStart("\xFF", Texts{{"a\xC3"}}, kNone); },
       {{"event", "plan-start"}, {"sender", "\xEF\xBF\xBD"}, {"clients", {"a\xEF\xBF\xBD"}}, {"entities", nullptr}}},
      {"plan end to the millisecond", [](JsonReporter& r) { r.planEnd(":1.7", 2.2506); },
       {{"event", "plan-end"}, {"sender", ":1.7"}, {"duration_s", 2.251}}},
      {"plan end without a start", [](JsonReporter& r) { r.planEnd(std::nullopt, std::nullopt); },
       {{"event", "plan-end"}, {"sender", nullptr}, {"duration_s", nullptr}}},
      {"bus lost with its address", [](JsonReporter& r) { r.busLost("unix:path=/x", "Connection refused"); },
       {{"event", "bus-lost"}, {"address", "unix:path=/x"}, {"reason", "Connection refused"}}},
      {"bus lost where no address is named", [](JsonReporter& r) { r.busLost(std::nullopt, ""); },
       {{"event", "bus-lost"}, {"address", nullptr}, {"reason", ""}}},
      {"bus back", [](JsonReporter& r) { r.busBack(); }, {{"event", "bus-back"}}},
      {"exit", [](JsonReporter& r) { r.exit(3, 2); }, {{"event", "exit"}, {"status", 3}, {"plans", 2}}},
      {"exit with the most plans", [](JsonReporter& r) { r.exit(0, std::numeric_limits<uint64_t>::max()); },
       {{"event", "exit"}, {"status", 0}, {"plans", std::numeric_limits<uint64_t>::max()}}},
  };
  vx::AutoreleasePoolScope pool;
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    JsonReporter reporter;
    vxtest::CaptureFd out(1);
    row.event(reporter);
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_THAT(eventFields(text), ::testing::ElementsAre(row.fields)) << text;
    // "v", "event", "time", "pid", in that order, before the event's own.
    EXPECT_EQ(text.rfind("{\"v\":1,\"event\":", 0), 0u) << text;
    const nlohmann::ordered_json inOrder = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : inOrder.items()) keys.push_back(item.key());
    ASSERT_GE(keys.size(), 4u) << text;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"v", "event", "time", "pid"}))
        << text;
    // Compact, each byte as the serializer writes what the line holds.
    EXPECT_EQ(inOrder.dump() + "\n", text);
    EXPECT_EQ(reporter.outputError(), 0);
  }
}

// A standard output whose reader has gone: the first event says so on the
// console log once and asks the run to end; the later ones say nothing more.
TEST(JsonReporterTest, AStandardOutputThatFailsIsSaidOnceAndEndsTheRun) {
  vx::AutoreleasePoolScope pool;
  vxtest::TerminationScope termination;
  JsonReporter reporter;
  vxtest::CaptureFd err(2);
  {
    vxtest::NonBlockingPipe standardOutput(1, vxtest::NonBlockingPipe::Reader::Gone);
    reporter.listening();
    reporter.busBack();
    reporter.exit(0, 0);
  }
  EXPECT_EQ(reporter.outputError(), EPIPE);
  EXPECT_TRUE(VxTerminationRequested());
  EXPECT_THAT(consoleMessages(err.finish()),
              ::testing::ElementsAre("JSON events could not be written to standard output: Broken pipe; the tool stops"));
}

}  // namespace
