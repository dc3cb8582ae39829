#include "JsonReporter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxRunLoop.h"
#include "vexbase/VxString.h"
#include "win32/Windows.h"

namespace observer {

namespace {

using Object = nlohmann::ordered_json;

void appendDigits(std::string& out, unsigned value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Appends "2026-12-22T14:48:11.123Z".
void appendUtcNow(std::string& out) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // Each field's digits and the character that follows them.
  const struct {
    unsigned value;
    int width;
    char after;
  } fields[] = {{now.wYear, 4, '-'},   {now.wMonth, 2, '-'},  {now.wDay, 2, 'T'},           {now.wHour, 2, ':'},
                {now.wMinute, 2, ':'}, {now.wSecond, 2, '.'}, {now.wMilliseconds, 3, 'Z'}};
  for (const auto& field : fields) {
    appendDigits(out, field.value, field.width);
    out.push_back(field.after);
  }
}

template <typename Number>
void appendNumber(std::string& out, Number value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The fields every event starts with, written as the serializer writes
// them (numbers, and names and a time that need no escape), without the
// closing brace: made as text, they cost no object of their own.
void beginEvent(std::string& line, std::string_view name) {
  // The process does not fork: its id is asked once.
  static const DWORD pid = GetCurrentProcessId();
  line.clear();
  line.append("{\"v\":");
  appendNumber(line, JsonReporter::kVersion);
  line.append(",\"event\":\"").append(name).append("\",\"time\":\"");
  appendUtcNow(line);
  line.append("\",\"pid\":");
  appendNumber(line, pid);
}

// The event's own fields, in the order they are set.
Object fields() {
  Object object = Object::object();
  // Room for the most an event adds.
  object.get_ref<Object::object_t&>().reserve(4);
  return object;
}

Object orNull(const std::optional<std::string>& text) { return text ? Object(*text) : Object(nullptr); }

Object orNull(const Texts& texts) { return texts ? Object(*texts) : Object(nullptr); }

// Writes the event `name` with `own` after the common fields as one line,
// built in `line` (whose room stays from one event to the next);
// VxWriteOutputLine's outcome.
int writeLine(std::string& line, std::string_view name, const Object& own = Object::object()) {
  beginEvent(line, name);
  if (own.empty()) {
    line.push_back('}');
  } else {
    // The object's own opening brace becomes the comma after "pid".
    const std::size_t opening = line.size();
    // Text that is not UTF-8 cannot come from the platform's strings; should
    // any, it is written with U+FFFD rather than lose the event.
    nlohmann::detail::serializer<Object> serializer(nlohmann::detail::output_adapter<char>(line), ' ',
                                                    nlohmann::json::error_handler_t::replace);
    serializer.dump(own, false, false, 0);
    line[opening] = ',';
  }
  line.push_back('\n');
  return VxWriteOutputLine(line.data(), line.size());
}

}  // namespace

void JsonReporter::written(int outcome) {
  // Given up on a standard output that stayed full: counted, and the run
  // goes on for a reader that comes back.
  if (outcome == 0 || outcome == EAGAIN || failedWith_ != 0) return;
  failedWith_ = outcome;
  VxLog(VXSTR("JSON events could not be written to standard output: %s; the tool stops"), std::strerror(outcome));
  VxRequestTermination();
}

void JsonReporter::listening() { written(writeLine(line_, "listening")); }

void JsonReporter::planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) {
  Object object = fields();
  object["sender"] = orNull(sender);
  object["clients"] = orNull(clients);
  object["entities"] = orNull(entities);
  written(writeLine(line_, "plan-start", object));
}

void JsonReporter::planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) {
  Object object = fields();
  object["sender"] = orNull(sender);
  // To the millisecond, as the times are.
  object["duration_s"] = durationSeconds ? Object(std::round(*durationSeconds * 1000.0) / 1000.0) : Object(nullptr);
  written(writeLine(line_, "plan-end", object));
}

void JsonReporter::busLost(const std::optional<std::string>& address, const std::string& reason) {
  Object object = fields();
  object["address"] = orNull(address);
  object["reason"] = reason;
  written(writeLine(line_, "bus-lost", object));
}

void JsonReporter::busBack() { written(writeLine(line_, "bus-back")); }

void JsonReporter::exit(int status, uint64_t plans) {
  Object object = fields();
  object["status"] = status;
  object["plans"] = plans;
  written(writeLine(line_, "exit", object));
}

}  // namespace observer
