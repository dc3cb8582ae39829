// A stand-in for the tool's module that says what the launcher handed it:
// the settings' facts about the standard descriptors, and what its
// descriptors 0, 1 and 2 are when main runs. It writes them to the file
// that LAUNCHER_TEST_REPORT names, since standard output may be the
// descriptor that was closed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PlanObserverHost.h"

namespace {

PlanObserverSettings handed{};

void configure(const PlanObserverSettings* settings) {
  if (settings != nullptr && settings->size >= sizeof handed) handed = *settings;
}

int finish(int status, char* closingLine, size_t size) {
  if (closingLine != nullptr && size > 0) closingLine[0] = '\0';
  return status;
}

// The file behind `fd`: its path, "pipe" for a pipe, "closed" for none.
std::string target(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return "closed";
  const std::string text(path, static_cast<size_t>(n));
  return text.rfind("pipe:", 0) == 0 ? "pipe" : text;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlanObserverHostTable PlanObserverHost = {
    kPlanObserverHostVersion,
    configure,
    finish,
};

extern "C" __attribute__((visibility("default"))) int main() {
  const char* path = std::getenv("LAUNCHER_TEST_REPORT");
  if (path == nullptr) return 2;
  FILE* report = std::fopen(path, "w");
  if (report == nullptr) return 3;
  std::fprintf(report, "closed: in %d, out %d, err %d; 0 %s, 1 %s, 2 %s\n", handed.standardInputClosed,
               handed.standardOutputClosed, handed.standardErrorClosed, target(0).c_str(), target(1).c_str(),
               target(2).c_str());
  std::fclose(report);
  return 0;
}
