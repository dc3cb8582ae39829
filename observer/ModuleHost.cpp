// The module's side of PlanObserverHost.h: the table the plan-observer
// program calls before and after `main`.
#include <errno.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>

#include "PlanObserverHost.h"
#include "YSLog.h"
#include "murrin/murrin.h"
#include "vexbase/VxLog.h"

namespace {

// Whether the program's settings reach over the field at `offset` of
// `size` bytes: a program built before the field was added sets no value.
bool settingsCover(const PlanObserverSettings* settings, size_t offset, size_t size) {
  return settings->size >= offset + size;
}

void configure(const PlanObserverSettings* settings) {
  if (settings == nullptr) return;
  // Descriptor 2 is /dev/null now: the console log's lines would vanish
  // there as if written. They count as lost instead, so the run reports
  // them and does not end as if its reports had been read.
  if (settingsCover(settings, offsetof(PlanObserverSettings, standardErrorClosed),
                    sizeof settings->standardErrorClosed) &&
      settings->standardErrorClosed) {
    VxLogStandardErrorWasClosed();
  }
}

// When the console log lost lines, one system-log message that says how many
// and why. True when any were lost.
bool reportLostLines() {
  char reason[256];
  const uint64_t lost = VxLogLostLines(reason, sizeof reason);
  if (lost == 0) return false;
  char text[400];
  std::snprintf(text, sizeof text, "%" PRIu64 " console log line%s could not be written to standard error: %s", lost,
                lost == 1 ? "" : "s", reason);
  YSL_LogCString(text);
  return true;
}

// Where the run's last report went, as the closing line says it.
void describeWhereTheReportIs(int status, char* line, size_t size) {
  const char* name = program_invocation_short_name;
  switch (murrin_last_route()) {
    case MURRIN_ROUTE_JOURNAL:
      std::snprintf(line, size, "%s: failed with exit code %d; the reason is in the system log: journalctl -t %s",
                    name, status, name);
      break;
    case MURRIN_ROUTE_SYSLOG:
      std::snprintf(line, size, "%s: failed with exit code %d; the reason is in the system log: syslog, tag %s", name,
                    status, name);
      break;
    case MURRIN_ROUTE_STDERR:
      std::snprintf(line, size,
                    "%s: failed with exit code %d; the reason is in the lines above (no system log daemon took it)",
                    name, status);
      break;
    default:
      std::snprintf(line, size, "%s: failed with exit code %d; no reason was reported", name, status);
      break;
  }
}

int finish(int status, char* closingLine, size_t size) {
  if (closingLine != nullptr && size > 0) closingLine[0] = '\0';
  // Reports that never reached their reader make a failed run.
  if (reportLostLines() && status == 0) status = 1;
  if (status != 0 && closingLine != nullptr && size > 0) describeWhereTheReportIs(status, closingLine, size);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlanObserverHostTable PlanObserverHost = {
    kPlanObserverHostVersion,
    configure,
    finish,
};
