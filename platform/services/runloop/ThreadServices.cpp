/*
 * Makes the thread's services record when it is first asked for and leaves the thread record a
 * deleter for it. Constructor and destructor sit here because unique_ptr needs ThreadCentre
 * complete.
 */
#include "services/runloop/ThreadServices.h"

#include "services/runloop/ThreadCentre.h"

namespace vx {

ServicesThreadState::ServicesThreadState() = default;
ServicesThreadState::~ServicesThreadState() = default;

ServicesThreadState* servicesThreadState() {
  ThreadState* state = ThreadState::current();
  if (state == nullptr) return nullptr;
  if (state->services == nullptr) {
    state->services = new ServicesThreadState();
    state->destroyServices = [](ServicesThreadState* services) { delete services; };
  }
  return state->services;
}

}  // namespace vx
