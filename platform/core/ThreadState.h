// The calling thread's state, all of it in one record: made on the thread's
// first use of any part, destroyed when the thread ends (the main thread's at
// exit, before static destructors run).
//
// Order. The parts are made in the order below and torn down in reverse.
// The services part goes first, while the record is still current, so that
// its teardown may use the pools, the handler and the text buffers; the core
// and text parts then go with the record's members, once current() gives
// null, and use nothing of each other:
//   1. text: the scratch buffers and the console log prefix's cache. Every
//      part below formats or logs, also while it is torn down.
//   2. core: the assertion handler, then the pool stack.
//      NOTE: pools still open when their thread ends are not drained.
//   3. services: the last error of the Windows calls, the run loop and the
//      notification centre, whose teardown closes the bus connection after
//      writing out what is queued (and may log). This part belongs to the
//      services layer (services/runloop/ThreadServices.h), which makes it on
//      first use; the record only owns it.
//
// Once the record is gone, current() gives null: a destructor that runs after
// the teardown (of a thread_local made before the record, or a static one at
// exit) still formats and logs (in buffers of its own), finds no pool (the
// object is left alive and reported) and gets a process-wide assertion
// handler; the run loop and the notification centre are not there for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ConsoleLine.h"
#include "text/LogLine.h"
#include "text/Scratch.h"
#include "vexbase/Export.h"
#include "vexbase/VxAssertionHandler.h"

class VxAutoreleasePool;

namespace vx {

struct ServicesThreadState;

// The thread's pools, innermost on top.
struct PoolStack {
  VxAutoreleasePool* innermost = nullptr;
  uint64_t pending = 0;
  bool reportingMissingPool = false;
};

// A handler that lives as long as what holds it: a constant, so that a first
// assertion does not show up as a live object.
class ResidentAssertionHandler final : public VxAssertionHandler {
 public:
  ResidentAssertionHandler() { makeImmortal(); }
};

// The console lines of the report being gathered on the thread
// (console::ReportScope), and the journal fields for its first entry.
struct ReportBuffer {
  int depth = 0;
  std::string text;
  std::vector<console::LineEnd> lines;
  std::string fields;
};

class VX_VISIBLE_TO_TESTS ThreadState {
 public:
  // The calling thread's record; null once its teardown has begun.
  static ThreadState* current();
  // For a part that cannot serve a caller after the teardown: says so on
  // standard error and ends the process.
  [[noreturn]] static void usedAfterTeardown(const char* part);

  ThreadState();
  ~ThreadState();
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // 1. text
  ScratchSlot<std::u16string> scratchText;
  ScratchSlot<std::string> scratchBytes;
  log::PrefixCache logPrefix;
  // 2. core. The handler is made on first use: making the record then runs
  // no code of an object.
  std::optional<ResidentAssertionHandler> assertionHandler;
  PoolStack pools;
  ReportBuffer report;
  // 3. services: made and destroyed by that layer's functions.
  ServicesThreadState* services = nullptr;
  void (*destroyServices)(ServicesThreadState*) = nullptr;
};

// The calling thread's slots and cache for the text layer; null once the
// record is gone.
inline ScratchSlot<std::u16string>* threadScratchText() {
  ThreadState* state = ThreadState::current();
  return state != nullptr ? &state->scratchText : nullptr;
}
inline ScratchSlot<std::string>* threadScratchBytes() {
  ThreadState* state = ThreadState::current();
  return state != nullptr ? &state->scratchBytes : nullptr;
}
inline log::PrefixCache* threadLogPrefix() {
  ThreadState* state = ThreadState::current();
  return state != nullptr ? &state->logPrefix : nullptr;
}

}  // namespace vx
