#include "JsonEvents.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxRunLoop.h"
#include "vexbase/VxString.h"
#include "win32/Windows.h"

namespace observer::json {

namespace {

using Object = nlohmann::ordered_json;

int failedWith = 0;

// "2026-12-22T14:48:11.123Z".
std::string utcNow() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{now.wYear}, unsigned{now.wMonth},
                unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                unsigned{now.wMilliseconds});
  return text;
}

Object event(const char* name) {
  Object object;
  object["v"] = kVersion;
  object["event"] = name;
  object["time"] = utcNow();
  object["pid"] = GetCurrentProcessId();
  return object;
}

Object orNull(const std::optional<std::string>& text) { return text ? Object(*text) : Object(nullptr); }

Object orNull(const Texts& texts) { return texts ? Object(*texts) : Object(nullptr); }

void write(const Object& object) {
  // Text that is not UTF-8 cannot come from the platform's strings; should
  // any, it is written with U+FFFD rather than lose the event.
  std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  const int outcome = VxWriteOutputLine(line.data(), line.size());
  // Given up on a standard output that stayed full: counted, and the run
  // goes on for a reader that comes back.
  if (outcome == 0 || outcome == EAGAIN || failedWith != 0) return;
  failedWith = outcome;
  VxLog(VXSTR("JSON events could not be written to standard output: %s; the tool stops"), std::strerror(outcome));
  VxRequestTermination();
}

}  // namespace

void listening() { write(event("listening")); }

void planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) {
  Object object = event("plan-start");
  object["sender"] = orNull(sender);
  object["clients"] = orNull(clients);
  object["entities"] = orNull(entities);
  write(object);
}

void planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) {
  Object object = event("plan-end");
  object["sender"] = orNull(sender);
  // To the millisecond, as the times are.
  object["duration_s"] = durationSeconds ? Object(std::round(*durationSeconds * 1000.0) / 1000.0) : Object(nullptr);
  write(object);
}

void busLost(const std::optional<std::string>& address, const std::string& reason) {
  Object object = event("bus-lost");
  object["address"] = orNull(address);
  object["reason"] = reason;
  write(object);
}

void busBack() { write(event("bus-back")); }

void exit(int status, uint64_t plans) {
  Object object = event("exit");
  object["status"] = status;
  object["plans"] = plans;
  write(object);
}

int outputError() { return failedWith; }

}  // namespace observer::json
