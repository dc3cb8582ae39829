// One output of the run's events: the interface that every reporter (one
// per output the program was asked for) implements. Observation tells each
// of its reporters every event once, on the thread that runs the observation
// loop: the plan events inside the handler, after its console lines, while
// the notification is being handled; the bus's events inside runUntilDate:,
// in order with the plans; the exit event once, after the run. Texts are
// UTF-8; none (std::nullopt) where the run had no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace observer {

// The texts of a user-info value as the console lines list them; none where
// the value is missing or not a collection.
using Texts = std::optional<std::vector<std::string>>;

class RunReporter {
 public:
  virtual ~RunReporter() = default;

  // The plan match is in place: from now on a plan posted by the engine is
  // heard.
  virtual void listening() = 0;
  // `sender`: the poster's unique bus name, none for a notification without.
  virtual void planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) = 0;
  // `durationSeconds`: since the last plan start heard; none when no start
  // came since the last plan end.
  virtual void planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) = 0;
  // An outage of the session bus began: its address (none where the
  // environment names none) and why.
  virtual void busLost(const std::optional<std::string>& address, const std::string& reason) = 0;
  virtual void busBack() = 0;
  // The run ends with this exit status, having heard `plans` plan ends.
  virtual void exit(int status, uint64_t plans) = 0;

  // True for a reporter that writes to standard output: the progress dots
  // then stay off it.
  virtual bool writesStandardOutput() const { return false; }
};

}  // namespace observer
