// The JSON events a run wrote to standard output, read back for the tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "win32/Windows.h"

namespace observertest {

using Json = nlohmann::json;

// Each line parsed; every line must be one JSON object with the fields every
// event has.
inline std::vector<Json> parseEvents(const std::string& out) {
  std::vector<Json> events;
  static const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last event ends its line";
    if (end == std::string::npos) break;
    Json event = Json::parse(out.substr(start, end - start));
    EXPECT_TRUE(event.is_object());
    EXPECT_EQ(event.value("v", 0), 1);
    EXPECT_TRUE(std::regex_match(event.value("time", std::string()), utc)) << event.dump();
    EXPECT_EQ(event.value("pid", 0u), GetCurrentProcessId());
    events.push_back(std::move(event));
    start = end + 1;
  }
  return events;
}

// The event's own fields: "v", "time" and "pid" left out.
inline Json fieldsOf(Json event) {
  event.erase("v");
  event.erase("time");
  event.erase("pid");
  return event;
}

// The events' own fields, in order.
inline std::vector<Json> eventFields(const std::string& out) {
  std::vector<Json> fields;
  for (Json& event : parseEvents(out)) fields.push_back(fieldsOf(std::move(event)));
  return fields;
}

}  // namespace observertest
