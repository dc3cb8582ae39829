// The run's events for a program that reads standard output (--json): one
// JSON object per line, written whole with one write and so flushed per
// event, with the back-pressure and the lost-line accounting of the console
// log (VxWriteOutputLine). doc/json.md is the schema; every object has
// "v" (kVersion), "event", "time" (UTC, RFC 3339 with milliseconds and Z)
// and "pid", in that order, then the event's own fields.
//
// Standard output that fails with an error no wait cures (a reader that has
// gone, a closed descriptor, a full disk) ends the run: one console line
// says so, termination is requested, and the run's exit status is 1. A line
// given up on a standard output that stayed full is counted and the run
// goes on, as the console log's lines are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace observer::json {

inline constexpr int kVersion = 1;

// The texts of a user-info value as the console lines list them; none where
// the value is missing or not a collection.
using Texts = std::optional<std::vector<std::string>>;

void listening();
void planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities);
// `durationSeconds`: since the plan's start (the last plan start heard);
// none when no start came since the last plan end.
void planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds);
void busLost(const std::optional<std::string>& address, const std::string& reason);
void busBack();
void exit(int status, uint64_t plans);

// The errno value with which standard output failed for good, 0 while it
// has not.
int outputError();

}  // namespace observer::json
