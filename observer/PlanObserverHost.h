// What the plan-observer program and its module say to each other besides
// `main`. The module exports one table, `PlanObserverHost`; the program calls
// `configure` once before `main` and `finish` once after it, on the thread
// that runs `main`. Plain C types only: the program includes nothing else of
// the module or its platform.
//
// A program that finds no table (a module of another build) runs `main`
// alone and says no more than its own exit status.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// What the program learnt before the module was loaded: its options and the
// state of the standard descriptors. `size` is sizeof the struct as the
// program was built; a module reads only the fields that size covers.
struct PlanObserverSettings {
  uint32_t size;
  // The options: nonzero for --follow and --json; --plans N as N, 0 without.
  uint32_t follow;
  uint32_t json;
  uint64_t plans;
  // The standard descriptors that the program was started without (as
  // `2>&-` leaves them). The program has opened each of them on /dev/null
  // before anything else could take its number: what is written to a
  // closed standard output goes nowhere, and the module counts every line
  // for a closed standard error as lost.
  bool standardInputClosed;
  bool standardOutputClosed;
  bool standardErrorClosed;
};

// The exit statuses of a run that ended well besides 0: with --plans N, it
// ended before the Nth plan end, having listened on the bus; it ended (by
// the idle rule, or short of N plan ends) without ever having listened.
inline constexpr int kPlanObserverTooFewPlans = 3;
inline constexpr int kPlanObserverNeverListened = 4;

struct PlanObserverHostTable {
  // kPlanObserverHostVersion of the module's build.
  uint32_t version;
  // Hands the module the settings (borrowed for the call).
  void (*configure)(const PlanObserverSettings* settings);
  // Ends the run: `status` is the process exit status the program made of
  // main's result. Gives the exit status to use: with --plans N, 3 or 4 for
  // a run that ended short of N plan ends, 4 for one that ended by its idle
  // rule without ever having listened; 1 when report lines were lost
  // (console lines, or JSON events under --json), which it reports to the
  // system log. Under --json it writes the exit event with that status.
  // When the status is a failure (neither 0, 3 nor 4), `closingLine` (of
  // `size` bytes) gets one NUL-terminated line for standard error that says
  // where the run's report went, and why the engine's library did not load
  // when that ended the run (without the line break); otherwise it is left
  // empty.
  int (*finish)(int status, char* closingLine, size_t size);
};

inline constexpr uint32_t kPlanObserverHostVersion = 1;
inline constexpr const char* kPlanObserverHostSymbol = "PlanObserverHost";

}  // extern "C"
