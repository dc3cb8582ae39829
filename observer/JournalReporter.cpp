/*
 * Turns a plan's start or end into named text fields and hands them to the log's report in one
 * call. Each event empties the shared field list, fills it in order and ends with attach. The list
 * holds pointers, not copies, so every text must stay alive and unchanged until then.
 */
#include "JournalReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vexbase/VxString.h"

namespace observer {

namespace {

std::size_t sizeOf(const Texts& texts) { return texts ? texts->size() : 0; }

}  // namespace

std::string JournalReporter::durationText(double seconds) {
  char text[64];
  // Rounds to whole milliseconds first: 2.2506 becomes 2251, then "2.251".
  std::snprintf(text, sizeof text, "%.3f", std::round(seconds * 1000.0) / 1000.0);
  return text;
}

void JournalReporter::add(const char* name, const std::string& value) {
  fields_.push_back(VxLogField{name, value.data(), value.size()});
}

void JournalReporter::addEach(const char* name, const std::vector<std::string>& values, std::size_t listed,
                              const char* leftOffName, std::string& count) {
  for (std::size_t i = 0; i < listed; ++i) add(name, values[i]);
  if (listed == values.size()) return;
  // The count goes into the caller's string because its field is read only after this method
  // returns; a local would dangle.
  count = std::to_string(values.size() - listed);
  add(leftOffName, count);
}

void JournalReporter::attach() {
  const int error = VxLogAddReportFields(fields_.data(), fields_.size());
  // Drops the pointers before the caller's texts can go away, on failure too.
  fields_.clear();
  if (error != 0) VxLog(VXSTR("the plan's journal fields could not be added: %s"), std::strerror(error));
}

void JournalReporter::planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) {
  static const std::string event = "plan-start";
  fields_.clear();
  add("PLAN_EVENT", event);
  if (sender) add("PLAN_SENDER", *sender);
  // Within the most values: a list that fits in half of them is listed
  // whole, and the other has the rest, so that neither crowds out the other.
  const std::size_t clientCount = sizeOf(clients);
  const std::size_t entityCount = sizeOf(entities);
  const std::size_t half = kMostListedValues / 2;
  // The test keeps the unsigned subtraction from wrapping when clients exceed the limit.
  const std::size_t afterClients = clientCount < kMostListedValues ? kMostListedValues - clientCount : 0;
  // With 700 clients and 800 entities, each gets 500; with 200 and 900, entities get 800 and all
  // 200 clients fit.
  const std::size_t listedEntities = std::min(entityCount, std::max(half, afterClients));
  const std::size_t listedClients = std::min(clientCount, kMostListedValues - listedEntities);
  if (clients) addEach("PLAN_CLIENT", *clients, listedClients, "PLAN_CLIENT_LEFT_OFF", clientsLeftOff_);
  if (entities) addEach("PLAN_ENTITY", *entities, listedEntities, "PLAN_ENTITY_LEFT_OFF", entitiesLeftOff_);
  attach();
}

void JournalReporter::planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) {
  static const std::string event = "plan-end";
  fields_.clear();
  add("PLAN_EVENT", event);
  if (sender) add("PLAN_SENDER", *sender);
  if (durationSeconds) {
    duration_ = durationText(*durationSeconds);
    add("PLAN_DURATION_S", duration_);
  }
  attach();
}

}  // namespace observer
