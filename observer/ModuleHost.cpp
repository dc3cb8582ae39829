// The module's side of PlanObserverHost.h: the table the plan-observer
// program calls before and after `main`.
#include <errno.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "JournalReporter.h"
#include "JsonReporter.h"
#include "Observation.h"
#include "PlanObserverHost.h"
#include "YSLog.h"
#include "YSMainInternal.h"
#include "base/Escape.h"
#include "murrin/murrin.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"

namespace {

// The fields a program of any build handed over: those its `size` covers.
void configure(const PlanObserverSettings* settings) {
  if (settings == nullptr) return;
  PlanObserverSettings known{};
  std::memcpy(&known, settings, settings->size < sizeof known ? settings->size : sizeof known);
  observer::Observation& run = observer::observation();
  run.configure({known.follow != 0, known.plans});
  // Each output the program asked for is one reporter. The journal's
  // fields need no option: they are there whenever the console log is the
  // journal, and cost nothing when it is not. Told first: the fields go on
  // the report being gathered, which a JSON event's write sends.
  if (VxLogToJournal()) run.addReporter(std::make_unique<observer::JournalReporter>());
  if (known.json != 0) run.addReporter(std::make_unique<observer::JsonReporter>());
  // Descriptor 2 is /dev/null now: the console log's lines would vanish
  // there as if written. They count as lost instead, so the run reports
  // them and does not end as if its reports had been read.
  if (known.standardErrorClosed) VxLogStandardErrorWasClosed();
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

// `text` as part of one line: LF, CR and TAB as \n \r \t, the other C0
// controls, DEL and the C1 controls as \xHH, so that it can neither end the
// line nor drive the terminal.
std::string oneLine(std::string_view text) {
  constexpr vx::escape::Rules kRules{.namesLineBreaks = true, .upperCaseHex = true, .escapesIllFormed = false};
  std::string line;
  vx::escape::appendText(line, text, kRules);
  return line;
}

// Appends "; the engine library: WORDS" to the closing line when the
// engine's library did not load: which file and why, as the loader said it,
// so that a person can act on it (the system log's report has the code
// alone). Whatever does not fit is left off, never half a character.
void appendEngineLoadFailure(char* line, size_t size) {
  const char* failure = YSMainEngineLoadFailure();
  if (failure == nullptr || failure[0] == '\0') return;
  const std::string words = "; the engine library: " + oneLine(failure);
  const size_t used = std::strlen(line);
  if (used + 1 >= size) return;
  size_t kept = words.size() < size - used - 1 ? words.size() : size - used - 1;
  if (kept < words.size()) {
    while (kept > 0 && (static_cast<unsigned char>(words[kept]) & 0xC0) == 0x80) --kept;
  }
  std::memcpy(line + used, words.data(), kept);
  line[used + kept] = '\0';
}

// 0, 3 and 4 say how the run ended, not that it failed.
bool endedWell(int status) {
  return status == 0 || status == kPlanObserverTooFewPlans || status == kPlanObserverNeverListened;
}

// The status of a run that main ended well: 3 or 4 when --plans N wanted
// more plan ends than came; 4 too when a run without --follow stopped by
// its idle rule without ever having listened, which watched nothing and so
// is no success. A --follow run stopped by a signal stays 0.
int statusOfTheRun(const observer::Observation& run, int status) {
  if (status != 0) return status;
  if (run.options().plans != 0 && run.planEndsSeen() < run.options().plans) {
    return run.listened() ? kPlanObserverTooFewPlans : kPlanObserverNeverListened;
  }
  if (!run.options().follow && !run.listened()) return kPlanObserverNeverListened;
  return status;
}

int finish(int status, char* closingLine, size_t size) {
  if (closingLine != nullptr && size > 0) closingLine[0] = '\0';
  observer::Observation& run = observer::observation();
  status = statusOfTheRun(run, status);
  // Reports that never reached their reader make a failed run; the exit
  // event says so when it is the last of them to go out.
  if (endedWell(status) && (lostConsoleLines(nullptr, 0) != 0 || lostEvents(nullptr, 0) != 0)) status = 1;
  run.exit(status);
  char reason[256];
  uint64_t lost = lostConsoleLines(reason, sizeof reason);
  bool anyLost = reportLost(lost, reason, "console log line", "standard error");
  lost = lostEvents(reason, sizeof reason);
  anyLost = reportLost(lost, reason, "JSON event line", "standard output") || anyLost;
  if (anyLost && endedWell(status)) status = 1;
  if (!endedWell(status) && closingLine != nullptr && size > 0) {
    describeWhereTheReportIs(status, closingLine, size);
    appendEngineLoadFailure(closingLine, size);
  }
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlanObserverHostTable PlanObserverHost = {
    kPlanObserverHostVersion,
    configure,
    finish,
};
