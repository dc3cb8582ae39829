/*
 * Turns what the notification handler and the notification centre hear into calls on each
 * reporter, and keeps the counts and flags from which the run's end and exit status are worked
 * out. Platform strings become UTF-8 here, so reporters see only standard types. Plan ends are
 * counted and listening is noted even with no reporter, because the --plans limit and the final
 * status depend on them.
 */
#include "Observation.h"

#include <cstring>
#include <utility>

#include "ObserverState.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxRunLoop.h"
#include "vexbase/VxServiceManager.h"
#include "vexbase/VxString.h"

namespace observer {

namespace {

double clockNow() {
  RefPtr<VxDate> now = adopt(VxDate::alloc()->init());
  return now->clockTime();
}

std::optional<std::string> textOf(VxString* string) {
  if (string == nullptr) return std::nullopt;
  return utf8(string);
}

}  // namespace

std::string utf8(VxString* string) {
  const std::u16string_view characters = string->characters();
  const VxRange whole{0, static_cast<uint32_t>(characters.size())};
  uint32_t size = 0;
  // This first pass has no buffer and only yields the byte count; the second fills a string of
  // that size. One UTF-16 unit can need up to three bytes, so the character count would not do.
  string->getBytes(nullptr, 0, &size, VxUTF8StringEncoding, 0, whole, nullptr);
  std::string text(size, '\0');
  string->getBytes(text.data(), size, &size, VxUTF8StringEncoding, 0, whole, nullptr);
  text.resize(size);
  return text;
}

Observation& observation() {
  static Observation theObservation;
  return theObservation;
}

bool Observation::printsProgress() const {
  for (const auto& reporter : reporters_) {
    if (reporter->writesStandardOutput()) return false;
  }
  return true;
}

void Observation::planStarted(VxString* sender, const Texts& clients, const Texts& entities) {
  if (!reports()) return;
  const std::optional<std::string> from = textOf(sender);
  // A second start overwrites the first: starts at 10 and 12 and an end at 15 report 3 seconds.
  planStartedAt_ = clockNow();
  for (const auto& reporter : reporters_) reporter->planStart(from, clients, entities);
}

void Observation::planEnded(VxString* sender) {
  ++planEndsSeen_;
  if (reports()) {
    const std::optional<std::string> from = textOf(sender);
    std::optional<double> took;
    // The exchange empties the start time, so another end without a new start reports no duration.
    if (planStartedAt_) took = clockNow() - *std::exchange(planStartedAt_, std::nullopt);
    for (const auto& reporter : reporters_) reporter->planEnd(from, took);
  }
  // Comes after the reporters are told, so the Nth end is reported before the loop is asked to
  // stop.
  if (planLimitReached()) VxRequestTermination();
}

void Observation::exit(int status) {
  for (const auto& reporter : reporters_) reporter->exit(status, planEndsSeen_);
}

void Observation::sessionBusListening() {
  // Set before the service manager is told, so a failure there leaves the run counted as having
  // listened.
  listened_ = true;
  char address[256];
  const int told = VxNotifyServiceManager("READY=1", address, sizeof address);
  if (told < 0) {
    VxLog(VXSTR("could not tell the service manager that the tool is ready: NOTIFY_SOCKET=%s: %s"), address,
          std::strerror(-told));
  }
  for (const auto& reporter : reporters_) reporter->listening();
}

void Observation::sessionBusNotAvailable(VxString* address, VxString* reason) {
  if (!reports()) return;
  const std::optional<std::string> where = textOf(address);
  const std::string why = reason == nullptr ? std::string() : utf8(reason);
  for (const auto& reporter : reporters_) reporter->busLost(where, why);
}

void Observation::sessionBusConnectedAgain() {
  // Plan notifications sent while the bus was away are gone; the one that
  // would have ended this plan may be among them.
  if (planInProgress) {
    VxLog(VXSTR("a plan was in progress while the session bus was away; its end may have been missed, so the tool "
                "keeps running until a later plan end"));
  }
  for (const auto& reporter : reporters_) reporter->busBack();
}

HearingTheBus::HearingTheBus() { VxDistributedNotificationCenter::defaultCenter()->addSessionBusObserver(&observation()); }

// Must run on the constructor's thread, since defaultCenter() is the calling thread's own.
HearingTheBus::~HearingTheBus() {
  VxDistributedNotificationCenter::defaultCenter()->removeSessionBusObserver(&observation());
}

}  // namespace observer
