// The run's plan events as journal fields, for a console log that goes to
// the journal (VxLogToJournal()): a plan start's or end's report gets, on its
// first entry ("New Sync Plan Started", "Sync Plan Ended"), PLAN_EVENT
// (plan-start, plan-end), PLAN_SENDER (the poster's unique bus name, when it
// has one), on a start PLAN_CLIENT and PLAN_ENTITY (one value per client and
// entity, in order, each the text its console line shows, control characters
// kept as they are), on an end PLAN_DURATION_S when a start came before it.
// The bus's events and the exit add nothing: their lines say it all.
//
// The journal drops an entry of more than about a thousand fields whole,
// without a word, so a start lists at most kMostListedValues clients and
// entities together; what that leaves off is counted in PLAN_CLIENT_LEFT_OFF
// and PLAN_ENTITY_LEFT_OFF (only when not 0). Every client and entity still
// has its own entry: its console line.
//
// The run adds it only when the console log is the journal, so that
// otherwise no text is gathered for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RunReporter.h"
#include "vexbase/VxLog.h"

namespace observer {

class JournalReporter final : public RunReporter {
 public:
  // The most PLAN_CLIENT and PLAN_ENTITY values on one entry: with the
  // entry's other fields well under the journal's limit (1024 fields).
  static constexpr std::size_t kMostListedValues = 1000;

  void listening() override {}
  void planStart(const std::optional<std::string>& sender, const Texts& clients, const Texts& entities) override;
  void planEnd(const std::optional<std::string>& sender, std::optional<double> durationSeconds) override;
  void busLost(const std::optional<std::string>&, const std::string&) override {}
  void busBack() override {}
  void exit(int, uint64_t) override {}

  // "2.251": seconds with three decimals, rounded to the millisecond as the
  // JSON events' duration_s is.
  static std::string durationText(double seconds);

 private:
  void add(const char* name, const std::string& value);
  // The first `listed` of `values`, and `leftOffName` with the number of
  // the others (in `count`) when there are any.
  void addEach(const char* name, const std::vector<std::string>& values, std::size_t listed, const char* leftOffName,
               std::string& count);
  // Hands the fields gathered to the report; says so on the console log
  // when they could not be added (no memory).
  void attach();

  // The fields of one event, pointing into its texts and into these: one
  // buffer each, whose room stays from one event to the next.
  std::vector<VxLogField> fields_;
  std::string clientsLeftOff_;
  std::string entitiesLeftOff_;
  std::string duration_;
};

}  // namespace observer
