// What the run adds to the observer state (ObserverState.h): the options the
// program read, what the run has seen, and the reporters its outputs are.
// One per module (observation()), set up before `main` and read after it,
// touched only on the thread that runs the observation loop.
//
// The handler tells it each plan event once, after its console lines; the
// centre tells it of the session bus directly (VxSessionBusObserver) while
// the loop hears it (HearingTheBus). It tells every reporter each event.
// Without options and reporters the run is as it always was: nothing is
// reported, nothing is stopped early.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RunReporter.h"
#include "vexbase/VxNotificationCenter.h"

class VxString;

namespace observer {

// The options of the run that change how it ends; all off without options.
struct RunOptions {
  // No idle stop; SIGINT or SIGTERM ends the run.
  bool follow = false;
  // Stop right after this many plan ends; 0 for no such limit.
  uint64_t plans = 0;
};

class Observation final : public VxSessionBusObserver {
 public:
  Observation() = default;
  Observation(Observation&&) = default;
  Observation& operator=(Observation&&) = default;
  ~Observation() = default;

  void configure(const RunOptions& options) { options_ = options; }
  void addReporter(std::unique_ptr<RunReporter> reporter) { reporters_.push_back(std::move(reporter)); }

  const RunOptions& options() const { return options_; }
  // The plan ends heard.
  uint64_t planEndsSeen() const { return planEndsSeen_; }
  // The centre's matches were in place at some time: the tool listened.
  bool listened() const { return listened_; }
  // Any reporter to tell: the handler gathers the plan's texts only then.
  bool reports() const { return !reporters_.empty(); }
  // The dots go to standard output unless a reporter writes there.
  bool printsProgress() const;
  // The run has heard the plan ends that options().plans asks for: the
  // handler reports nothing more, and the loop stops.
  bool planLimitReached() const { return options_.plans != 0 && planEndsSeen_ >= options_.plans; }

  // A plan start from `sender` (borrowed; null for none), with the texts
  // its console lines showed (gathered only when reports()).
  void planStarted(VxString* sender, const Texts& clients, const Texts& entities);
  // A plan end from `sender`: counted, reported with the time since the
  // last plan start, and with --plans N the Nth requests termination.
  void planEnded(VxString* sender);
  // The run ends with `status`.
  void exit(int status);

  // The plan match is in place: the service manager is told the tool is
  // ready (when NOTIFY_SOCKET names one), and the reporters that it listens.
  void sessionBusListening() override;
  void sessionBusNotAvailable(VxString* address, VxString* reason) override;
  // With a plan in progress, its end may have been sent while the bus was
  // away, so one console line says why the tool goes on waiting.
  void sessionBusConnectedAgain() override;

 private:
  RunOptions options_;
  uint64_t planEndsSeen_ = 0;
  bool listened_ = false;
  // When the plan in progress started, on the platform clock, for the
  // duration its end reports: the last plan start heard, whoever sent it, as
  // a plan end ends the plan in progress whoever sends it; none when no
  // start came since the last end (or nothing is reported).
  std::optional<double> planStartedAt_;
  std::vector<std::unique_ptr<RunReporter>> reporters_;
};

// The module's one observation.
Observation& observation();

// While it exists, observation() hears what the calling thread's centre says
// of its session bus.
class HearingTheBus {
 public:
  HearingTheBus();
  ~HearingTheBus();
  HearingTheBus(const HearingTheBus&) = delete;
  HearingTheBus& operator=(const HearingTheBus&) = delete;
};

// UTF-8 of a string's text; a lone surrogate becomes U+FFFD.
std::string utf8(VxString* string);

}  // namespace observer
