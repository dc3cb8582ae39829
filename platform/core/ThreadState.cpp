#include "core/ThreadState.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "system/Descriptor.h"

namespace vx {

namespace {

enum class Phase : uint8_t { Unmade, Alive, Gone };
// Plain data, so it outlives the record and tells a late caller that the
// record is gone.
thread_local Phase phase = Phase::Unmade;

}  // namespace

ThreadState* ThreadState::current() {
  if (phase == Phase::Gone) return nullptr;
  thread_local ThreadState state;
  return &state;
}

ThreadState::ThreadState() { phase = Phase::Alive; }

ThreadState::~ThreadState() {
  // The services first; their teardown still finds this record.
  if (services != nullptr) destroyServices(services);
  services = nullptr;
  // The rest goes with the members, which need nothing of each other.
  phase = Phase::Gone;
}

void ThreadState::usedAfterTeardown(const char* part) {
  std::string line = program_invocation_short_name;
  line.append(": ").append(part).append(" used after its thread's state was torn down\n");
  // The process ends next: a full standard error is not waited for.
  system::writeAll(STDERR_FILENO, line, [](std::size_t) { return false; });
  std::abort();
}

}  // namespace vx
