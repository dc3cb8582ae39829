// The services layer's part of the thread's record (core/ThreadState.h):
// the last error of the Windows calls (its code and its words), the run
// loop and the notification centre. Made on the thread's first use of one
// of them; torn down first of the record's parts, its members in reverse of
// the order below (the centre, which closes the bus connection, before the
// run loop).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ThreadState.h"
#include "vexbase/VxRunLoop.h"
#include "win32/Windows.h"

namespace vx {

namespace notify {
class ThreadCentre;
}

// The thread's run loop; a constant to the runtime, so that it never counts
// as a live object.
class ResidentRunLoop final : public VxRunLoop {
 public:
  ResidentRunLoop() { makeImmortal(); }
};

struct ServicesThreadState {
  DWORD lastError = ERROR_SUCCESS;
  // The words behind lastError, when the call that set it had any
  // (VxGetLastErrorDetail); SetLastError clears them.
  std::string lastErrorDetail;
  std::optional<ResidentRunLoop> runLoop;  // made on first use
  // Made by ThreadCentre::current() on first use.
  std::unique_ptr<notify::ThreadCentre> centre;

  ServicesThreadState();
  ~ServicesThreadState();
  ServicesThreadState(const ServicesThreadState&) = delete;
  ServicesThreadState& operator=(const ServicesThreadState&) = delete;
};

// The calling thread's part; null once the thread's record is gone.
ServicesThreadState* servicesThreadState();

}  // namespace vx
