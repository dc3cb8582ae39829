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
  // The standard descriptors that the program was started without (as
  // `2>&-` leaves them). The program has opened each of them on /dev/null
  // before anything else could take its number: what is written to a
  // closed standard output goes nowhere, and the module counts every line
  // for a closed standard error as lost.
  bool standardInputClosed;
  bool standardOutputClosed;
  bool standardErrorClosed;
};

struct PlanObserverHostTable {
  // kPlanObserverHostVersion of the module's build.
  uint32_t version;
  // Hands the module the settings (borrowed for the call).
  void (*configure)(const PlanObserverSettings* settings);
  // Ends the run: `status` is the process exit status the program made of
  // main's result. Reports what the run could not write (console lines lost)
  // to the system log, and gives the exit status to use. When that status is
  // not 0, `closingLine` (of `size` bytes) gets one NUL-terminated line for
  // standard error that says where the run's report went (without the line
  // break); otherwise it is left empty.
  int (*finish)(int status, char* closingLine, size_t size);
};

inline constexpr uint32_t kPlanObserverHostVersion = 1;
inline constexpr const char* kPlanObserverHostSymbol = "PlanObserverHost";

}  // extern "C"
