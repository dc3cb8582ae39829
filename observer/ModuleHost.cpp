// The module's side of PlanObserverHost.h: the table the plan-observer
// program calls before and after `main`.
#include <errno.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "JsonEvents.h"
#include "ObserverState.h"
#include "PlanObserverHost.h"
#include "YSLog.h"
#include "murrin/murrin.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"

namespace {

// The fields a program of any build handed over: those its `size` covers.
void configure(const PlanObserverSettings* settings) {
  if (settings == nullptr) return;
  PlanObserverSettings known{};
  std::memcpy(&known, settings, settings->size < sizeof known ? settings->size : sizeof known);
  observer::options.follow = known.follow != 0;
  observer::options.json = known.json != 0;
  observer::options.plans = known.plans;
}

// When lines for `where` were lost (`lost` of them), one system-log message
// that says how many and why. True when any were.
bool reportLost(uint64_t lost, const char* reason, const char* what, const char* where) {
  if (lost == 0) return false;
  char text[512];
  std::snprintf(text, sizeof text, "%" PRIu64 " %s%s could not be written to %s: %s", lost, what,
                lost == 1 ? "" : "s", where, reason);
  YSL_LogCString(text);
  return true;
}

uint64_t lostConsoleLines(char* reason, std::size_t size) { return VxLogLostLines(reason, size); }
uint64_t lostEvents(char* reason, std::size_t size) { return VxOutputLostLines(reason, size); }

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

// 0 and the two statuses of --plans say how the run ended, not that it
// failed.
bool endedWell(int status) {
  return status == 0 || status == kPlanObserverTooFewPlans || status == kPlanObserverNeverListened;
}

int finish(int status, char* closingLine, size_t size) {
  if (closingLine != nullptr && size > 0) closingLine[0] = '\0';
  if (status == 0 && observer::options.plans != 0 && observer::planEndsSeen < observer::options.plans) {
    status = observer::listened ? kPlanObserverTooFewPlans : kPlanObserverNeverListened;
  }
  // Reports that never reached their reader make a failed run; the exit
  // event says so when it is the last of them to go out.
  if (endedWell(status) && (lostConsoleLines(nullptr, 0) != 0 || lostEvents(nullptr, 0) != 0)) status = 1;
  if (observer::options.json) observer::json::exit(status, observer::planEndsSeen);
  char reason[256];
  uint64_t lost = lostConsoleLines(reason, sizeof reason);
  bool anyLost = reportLost(lost, reason, "console log line", "standard error");
  lost = lostEvents(reason, sizeof reason);
  anyLost = reportLost(lost, reason, "JSON event line", "standard output") || anyLost;
  if (anyLost && endedWell(status)) status = 1;
  if (!endedWell(status) && closingLine != nullptr && size > 0) describeWhereTheReportIs(status, closingLine, size);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlanObserverHostTable PlanObserverHost = {
    kPlanObserverHostVersion,
    configure,
    finish,
};
