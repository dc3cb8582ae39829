// Watches every retain and release in the process (of objects that are not
// constants), for tests: the platform calls the trace before the count
// changes, so a trace can also make a release raise instead of happening.
// One trace at a time; retains and releases made inside the trace's own
// callback are not traced again.
#pragma once

#include <functional>

#include "core/RetainTrace.h"

class VxObject;

namespace vxtest {

class RetainTrace {
 public:
  using Event = vx::trace::Event;
  using Callback = std::function<void(VxObject* object, Event event)>;
  explicit RetainTrace(Callback callback);
  ~RetainTrace();
  RetainTrace(const RetainTrace&) = delete;
  RetainTrace& operator=(const RetainTrace&) = delete;
};

// Makes the next release of `object` raise `raised` instead of releasing
// (once), for as long as no other trace is active.
void raiseOnNextRelease(VxObject* object, VxObject* raised);

// Installs the platform's hook (for RetainTrace and RetainLogObject).
void installRetainHook();

}  // namespace vxtest
