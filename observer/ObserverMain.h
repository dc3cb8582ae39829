// The tool's body: creates the plan note listener, sets the first idle
// deadline and runs the current thread's run loop in slices of 4 seconds,
// one progress dot on standard output per slice, until no plan is in progress
// and the idle deadline has passed. Catches nothing: an exception from the
// listener or the run loop leaves it at once (the listener and the current
// slice's date are still released on the way out).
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
