// Standard error as the console log writes it, private to the platform: one
// writer for the console log and for the system log's fallback, so that both
// wait for a full descriptor the same way and both count what was lost.
#pragma once

#include <string_view>

namespace vx::console {

// How long standard error may take nothing before the line that waits on it
// is given up. Until a line goes out whole again, a line that finds it still
// full is given up at once: a reader that stays away costs one such wait,
// not one per line.
constexpr double kStallSeconds = 30.0;

// Writes one finished line (ending with '\n') to standard error: with one
// write where the descriptor takes it whole, and never interleaved with the
// line of another thread of the process. On a terminal that standard output
// shares, a line of progress marks before it is ended first, in the same
// write, so that the line starts at the left edge; so is a line that an
// earlier loss cut short. A full descriptor is waited for on
// the platform clock, as a blocking one would be, up to kStallSeconds
// without progress. False when the line did not go out whole (an error no
// wait cures, or the stall), or was not written because the process was
// started without standard error (VxLogStandardErrorWasClosed); it is then
// counted for VxLogLostLines.
//
// NOTE: The wait runs under the writers' lock. A test clock's scheduled
// actions that run inside it must not write console lines.
bool writeLine(std::string_view line);

// True when standard output's terminal holds an open line of progress marks
// (vx::writeProgressMark) and standard error writes to that same terminal;
// the line then counts as ended, for the caller to write the line break.
// Defined beside the marks (StandardOutput.cpp).
bool takeOpenProgressLine();

}  // namespace vx::console
