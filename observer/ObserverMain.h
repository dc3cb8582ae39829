// The tool's body: creates the plan note listener, sets the first idle
// deadline and runs the current thread's run loop in slices of 4 seconds,
// one progress dot on standard output per slice, until no plan is in progress
// and the idle deadline has passed. Catches nothing: an exception from the
// listener or the run loop leaves it at once (the listener and the current
// slice's date are still released on the way out).
//
// While the loop runs, the run's observation (Observation.h) hears what the
// centre says of its session bus. What the run adds changes three things,
// and without it nothing: --follow drops the idle stop and lets SIGINT or
// SIGTERM end the run; a reporter that writes to standard output keeps the
// dots off it; and a termination request (the signal, the last plan end
// --plans asks for, a reporter whose output failed) ends the run at once, at
// the next pass, not at a slice boundary.
#pragma once

#include <cstdint>

namespace observer {

// Length of one run-loop slice, in seconds.
inline constexpr double sliceLength = 4.0;
// Written to standard output at the start of every slice, with no line break.
inline constexpr char progressMark[] = ".";

}  // namespace observer

// Ignores its arguments; returns 0 whenever it returns. Runs once per process
// (the keep-running flag is never set back).
int32_t observerMain(int32_t argc, char** argv);
