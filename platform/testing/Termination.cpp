/*
 * Clears the termination state before and after a test and gives SIGINT and SIGTERM their default
 * handling at the end.
 */
#include "vxtest/Termination.h"

#include <signal.h>

#include "services/runloop/Termination.h"

namespace vxtest {

TerminationScope::TerminationScope() { vx::termination::clear(); }

TerminationScope::~TerminationScope() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  vx::termination::clear();
}

}  // namespace vxtest
