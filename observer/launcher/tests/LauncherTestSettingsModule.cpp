// A stand-in for the tool's module with the table of PlanObserverHost.h: it
// prints the settings it is handed, then that main ran; its run's end keeps
// the status.
#include <cinttypes>
#include <cstdio>

#include "PlanObserverHost.h"

namespace {

void configure(const PlanObserverSettings* settings) {
  std::printf("settings size=%u follow=%u json=%u plans=%" PRIu64 "\n", settings->size, settings->follow,
              settings->json, settings->plans);
}

int finish(int status, char* closingLine, size_t size) {
  if (closingLine != nullptr && size > 0) closingLine[0] = '\0';
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int main() {
  std::printf("main\n");
  return 0;
}

extern "C" __attribute__((visibility("default"))) const PlanObserverHostTable PlanObserverHost = {
    kPlanObserverHostVersion, configure, finish};
