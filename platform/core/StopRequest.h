// A stop asked by a signal (SIGINT, SIGTERM), as the platform's outputs
// learn of it, private to the platform: a flag and a descriptor that turns
// readable, set from the signal watch of the run loop's layer. Every wait of
// an output watches the descriptor beside its own, so that a stop ends it at
// once; from the first time a writer learns of the stop, the outputs
// together get kGraceSeconds more to take what is still waiting.
#pragma once

#include "vexbase/Export.h"

namespace vx::stop {

// How long after a stop the outputs may still wait for their descriptors.
constexpr double kGraceSeconds = 0.5;

// Makes the descriptor. Not for a signal handler: call it before the
// handler that calls request() is installed. False when none can be made
// (a stop is then still seen by writers that are not waiting).
VX_VISIBLE_TO_TESTS bool prepare();
// Marks the stop and makes the descriptor readable; async-signal-safe.
VX_VISIBLE_TO_TESTS void request();
// Whether a stop was asked.
VX_VISIBLE_TO_TESTS bool requested();
// The descriptor that turns readable at a stop; -1 before prepare().
int wakeDescriptor();
// The time (platform clock) by which every output wait ends, once a stop
// was asked; the first call after the stop fixes it at now + kGraceSeconds.
// Infinity while no stop was asked.
double outputDeadline();

// Forgets a stop, for the next test. Only the test build defines it.
VX_VISIBLE_TO_TESTS void clear();

}  // namespace vx::stop
