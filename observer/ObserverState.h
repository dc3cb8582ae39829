// The observer state: what the plan note listener writes and the observation
// loop reads. Plain module-level data, touched only on the one thread that runs
// the observation loop (the handler runs nested inside that loop's
// runUntilDate:), so nothing is locked and nothing is atomic.
#pragma once

#include <cstdint>

class VxDate;

namespace observer {

// Idle time after the start and after every plan end, in seconds.
inline constexpr double idleTime = 10.0;

// Owned. Whoever replaces it releases the date it held, exactly once; it
// never refers to a released date.
extern VxDate* idleDeadline;
// True from the first notification that is not a plan end until a plan end
// has replaced the idle deadline.
extern bool planInProgress;
// Cleared by the observation loop when it decides to stop.
extern bool keepRunning;

// The options of the run, as the program read them from the command line
// (PlanObserverHost.h): set once before `main`, all off without options, in
// which case the tool runs as it always has.
struct RunOptions {
  // No idle stop; SIGINT or SIGTERM ends the run.
  bool follow = false;
  // JSON events on standard output instead of the progress dots.
  bool json = false;
  // Stop right after this many plan ends; 0 for no such limit.
  uint64_t plans = 0;
};
extern RunOptions options;

// What the run saw, for its exit status and its last event.
// The plan ends heard.
extern uint64_t planEndsSeen;
// The centre's matches were in place at some time: the tool listened.
extern bool listened;

// The run has heard the plan ends that options.plans asks for: the handler
// reports nothing more, and the loop stops.
inline bool planLimitReached() { return options.plans != 0 && planEndsSeen >= options.plans; }

}  // namespace observer
