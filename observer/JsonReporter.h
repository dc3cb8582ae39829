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

#include "RunReporter.h"

namespace observer {

class JsonReporter final : public RunReporter {
 public:
  static constexpr int kVersion = 1;

  void listening() override;
  void planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) override;
  void planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) override;
  void busLost(const std::optional<std::string>& address, const std::string& reason) override;
  void busBack() override;
  void exit(int status, uint64_t plans) override;
  bool writesStandardOutput() const override { return true; }

  // The errno value with which standard output failed for good, 0 while it
  // has not.
  int outputError() const { return failedWith_; }

 private:
  // After a line was written with `outcome` (VxWriteOutputLine's).
  void written(int outcome);

  int failedWith_ = 0;
  // One buffer for every line: its room stays from one event to the next.
  std::string line_;
};

}  // namespace observer
