// The process's termination request (VxRequestTermination) for tests: a
// scope that starts with no request and leaves none behind, so that one
// test's stop does not end the next test's runs.
#pragma once

namespace vxtest {

class TerminationScope {
 public:
  // Forgets any request made before.
  TerminationScope();
  // Forgets the request made in the scope, and gives SIGINT and SIGTERM
  // their default dispositions back.
  ~TerminationScope();
  TerminationScope(const TerminationScope&) = delete;
  TerminationScope& operator=(const TerminationScope&) = delete;
};

}  // namespace vxtest
