#include "services/runloop/ThreadCentre.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/Clock.h"
#include "services/runloop/BusTimeout.h"
#include "services/runloop/ThreadServices.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxNotificationCenter.h"

namespace vx::notify {

namespace {

// How many sd_bus_process steps one pass of the run loop takes before it
// delivers what they queued: a flood of signals can then neither starve
// delivery nor keep the loop from seeing its date.
constexpr int kProcessBatch = 256;

uint64_t monotonicUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::string utf8Of(VxString* string) {
  const char* text = string ? string->UTF8String() : nullptr;
  return text ? std::string(text) : std::string();
}

}  // namespace

ThreadCentre& ThreadCentre::current() {
  vx::ServicesThreadState* services = vx::servicesThreadState();
  if (services == nullptr) vx::ThreadState::usedAfterTeardown("the notification centre");
  if (services->centre == nullptr) services->centre.reset(new ThreadCentre());
  return *services->centre;
}

ThreadCentre::~ThreadCentre() {
  closeBus(true);
  queue_.clear();
}

// MARK: Connection

void BusClose::operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
void SlotUnref::operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
void MessageUnref::operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }

bool ThreadCentre::connect() {
  attempted_ = true;
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0) return false;
  bus_.reset(opened);
  answered_ = false;
  refused_ = false;
  answerDueUsec_ = monotonicUsec() + kAnswerBoundUsec;
  for (auto& [key, match] : matches_) {
    if (!installMatch(key, match)) {
      closeBus(false);
      return false;
    }
  }
  return true;
}

bool ThreadCentre::installMatch(const std::u16string& key, Match& match) {
  if (bus_ == nullptr) return true;
  RefPtr<VxString> name = adopt(VxString::alloc()->initWithCharacters(key.data(), static_cast<uint32_t>(key.size())));
  const std::string rule = matchRuleFor(utf8Of(name.get()));
  sd_bus_slot* slot = nullptr;
  // Asynchronous, so that nothing here waits on the daemon; the reply is
  // awaited (bounded) by settle() or by the run loop.
  match.centre = this;
  if (sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), matchReceived, matchInstalled, &match) < 0) return false;
  match.slot.reset(slot);
  match.awaitingReply = true;
  // On a bus that had answered, this is a new exchange with a bound of its
  // own; on a fresh connection the connection's bound holds.
  if (answered_) answerDueUsec_ = monotonicUsec() + kAnswerBoundUsec;
  answered_ = false;
  return true;
}

int ThreadCentre::matchReceived(sd_bus_message* message, void* userdata, sd_bus_error*) {
  static_cast<Match*>(userdata)->centre->received(message);
  return 0;
}

int ThreadCentre::matchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* match = static_cast<Match*>(userdata);
  match->awaitingReply = false;
  if (sd_bus_message_is_method_error(reply, nullptr)) match->centre->refused_ = true;
  return 0;
}

bool ThreadCentre::answered() const {
  if (bus_ == nullptr || sd_bus_is_ready(bus_.get()) <= 0) return false;
  for (const auto& [key, match] : matches_) {
    if (match.awaitingReply) return false;
  }
  return true;
}

bool ThreadCentre::checkAnswer() {
  if (refused_) return false;
  if (answered_) return true;
  if (!answered()) return monotonicUsec() < answerDueUsec_;
  answered_ = true;
  if (lossReported_) {
    lossReported_ = false;
    VxLog(VXSTR("session bus connected again"));
  }
  return true;
}

bool ThreadCentre::processSome() {
  for (int step = 0; step < kProcessBatch; ++step) {
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return false;
    if (r == 0) break;
  }
  return true;
}

bool ThreadCentre::settle() {
  const uint64_t due = answerDueUsec_;
  for (;;) {
    const bool ok = processSome();
    decodeCache_.clear();
    if (!ok || refused_) return false;
    if (answered()) return checkAnswer();
    const uint64_t now = monotonicUsec();
    if (now >= due) return false;
    const int r = sd_bus_wait(bus_.get(), due - now);
    if (r < 0 && r != -EINTR) return false;
  }
}

bool ThreadCentre::flush() {
  const uint64_t due = monotonicUsec() + kAnswerBoundUsec;
  for (;;) {
    const int events = sd_bus_get_events(bus_.get());
    if (events < 0) return false;
    // Running, and nothing left in the write queue.
    if (sd_bus_is_ready(bus_.get()) > 0 && (events & POLLOUT) == 0) return true;
    const int r = sd_bus_process(bus_.get(), nullptr);
    decodeCache_.clear();
    if (r < 0) return false;
    const uint64_t now = monotonicUsec();
    if (now >= due) return false;
    if (r > 0) continue;
    const int waited = sd_bus_wait(bus_.get(), due - now);
    if (waited < 0 && waited != -EINTR) return false;
  }
}

void ThreadCentre::releaseMatch(const std::u16string& key) {
  auto found = matches_.find(key);
  if (found == matches_.end()) return;
  if (--found->second.references > 0) return;
  if (found->second.catchAll) --catchAllMatches_;
  matches_.erase(found);
}

void ThreadCentre::closeBus(bool flush) {
  // The matches go first, so that nothing is delivered to them while the
  // rest is written out.
  for (auto& [key, match] : matches_) {
    match.slot.reset();
    match.awaitingReply = false;
  }
  lastMessage_.reset();
  if (bus_ == nullptr) return;
  // A bus that never answered has nothing written that anyone would read.
  if (flush && answered_) this->flush();
  bus_.reset();
  answered_ = false;
  refused_ = false;
}

void ThreadCentre::lose() {
  closeBus(false);
  // This run goes on with the clock alone; a later one tries again.
  reconnectAllowed_ = false;
  if (!lossReported_) {
    lossReported_ = true;
    VxLog(VXSTR("session bus not available; notifications resume when it is back"));
  }
}

// MARK: Run loop steps

std::size_t ThreadCentre::prepare(pollfd* fd, double* deadline) {
  if (bus_ == nullptr && reconnectAllowed_ && !matches_.empty()) {
    reconnectAllowed_ = false;
    // Nothing waits here: the answer is read by later passes, and a bus
    // that has not given it by its due time counts as lost.
    if (!connect()) lose();
  }
  if (bus_ == nullptr) return 0;
  if (!checkAnswer()) {
    lose();
    return 0;
  }

  int descriptor = sd_bus_get_fd(bus_.get());
  int events = sd_bus_get_events(bus_.get());
  uint64_t timeout = UINT64_MAX;
  if (descriptor < 0 || events < 0 || sd_bus_get_timeout(bus_.get(), &timeout) < 0) {
    lose();
    return 0;
  }
  if (!answered_) timeout = std::min(timeout, answerDueUsec_);
  fd->fd = descriptor;
  fd->events = static_cast<short>(events);
  fd->revents = 0;
  *deadline = std::min(*deadline, busTimeoutDeadline(timeout, monotonicUsec(), vx::clock().now()));
  return 1;
}

void ThreadCentre::process() {
  if (bus_ == nullptr) return;
  const bool ok = processSome();
  decodeCache_.clear();
  if (!ok || sd_bus_is_open(bus_.get()) <= 0 || !checkAnswer()) lose();
}

void ThreadCentre::received(sd_bus_message* message) noexcept {
  try {
    if (catchAllMatches_ > 0) {
      if (message == lastMessage_.get()) return;
      lastMessage_.reset(sd_bus_message_ref(message));
    }
    VxNotification* notification = decodeNotification(message, decodeCache_);
    if (notification) queue_.emplace_back(adopt(notification));
  } catch (...) {
    // Whatever went wrong (memory, a raising initialiser) drops this signal;
    // nothing may unwind through sd-bus.
  }
}

void ThreadCentre::dispatch() {
  while (!queue_.empty()) {
    {
      vx::AutoreleasePoolScope pool;
      struct Depth {
        ThreadCentre* centre;
        explicit Depth(ThreadCentre* c) : centre(c) { ++centre->delivering_; }
        ~Depth() {
          if (--centre->delivering_ == 0 && centre->needsCompact_) centre->compact();
        }
      } depth(this);
      try {
        // This batch is what is queued now; what its deliveries queue is
        // the next batch.
        for (std::size_t left = queue_.size(); left > 0 && !queue_.empty(); --left) {
          Ref<VxNotification> notification = std::move(queue_.front());
          queue_.pop_front();
          deliver(notification.get());
        }
      } catch (VxObject* object) {
        // What an observer raised must outlive the batch's pool: kept over
        // the drain, then handed to the caller's pool.
        VxObject* kept = vx::retained(object);
        pool.drain();
        vx::autoreleased(kept);
        throw;
      } catch (...) {
        pool.drain();
        throw;
      }
    }
  }
}

void ThreadCentre::deliver(VxNotification* notification) {
  VxString* name = notification->name();
  if (name == nullptr) return;
  const std::u16string_view key = name->characters();
  VxString* object = notification->object();
  // Registrations added during this delivery wait for the next notification;
  // those removed are skipped at once.
  const std::size_t count = registrations_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Registration& r = registrations_[i];
    if (!r.alive || r.key != key) continue;
    if (r.object && !r.object->isEqualToString(object)) continue;
    VxObject* observer = r.observer;
    SEL selector = r.selector;
    observer->performSelector(selector, notification);
  }
}

// MARK: Observers

void ThreadCentre::addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object) {
  if (observer == nullptr || selector == nullptr || name == nullptr) return;
  std::u16string key(name->characters());
  registrations_.push_back(Registration{observer, selector, RefPtr<VxString>(object), key, true});
  Match& match = matches_[key];
  if (++match.references > 1) return;
  match.catchAll = !matchRuleCarries(utf8Of(name));
  if (match.catchAll) ++catchAllMatches_;

  if (bus_ == nullptr && !attempted_) {
    // First use: connect now and wait (bounded) until the match is in
    // place, so that a post from another process right after this call is
    // seen.
    if (!connect() || !settle()) lose();
    return;
  }
  if (bus_ != nullptr && (!installMatch(key, match) || !settle())) lose();
}

void ThreadCentre::unregister(Registration& registration) {
  registration.alive = false;
  releaseMatch(registration.key);
  registration.object = nullptr;
  needsCompact_ = true;
}

void ThreadCentre::removeObserver(VxObject* observer, VxString* name, VxString* object) {
  if (observer == nullptr) return;
  for (Registration& r : registrations_) {
    if (!r.alive || r.observer != observer) continue;
    if (name && r.key != name->characters()) continue;
    if (object && !(r.object && r.object->isEqualToString(object))) continue;
    unregister(r);
  }
  if (delivering_ == 0) compact();
}

void ThreadCentre::compact() {
  needsCompact_ = false;
  std::erase_if(registrations_, [](const Registration& r) { return !r.alive; });
}

#if VX_TEST_SEAMS
void ThreadCentre::enqueue(VxNotification* notification) {
  if (notification) queue_.emplace_back(RefPtr<VxNotification>(notification));
}
#endif

// MARK: Posting

bool ThreadCentre::post(VxString* name, VxString* object, VxDictionary* userInfo) {
  if (name == nullptr) {
    VxLog(VXSTR("notification without a name not posted"));
    return false;
  }
  if (bus_ == nullptr && !connect()) {
    VxLog(VXSTR("notification %@ not posted: session bus not available"), name);
    return false;
  }
  sd_bus_message* created = nullptr;
  int r = sd_bus_message_new_signal(bus_.get(), &created, kPath, kInterface, kMember);
  MessagePtr message(created);
  if (r >= 0) r = encodeNotification(message.get(), name, object, userInfo);
  if (r < 0) {
    VxLog(VXSTR("notification %@ not posted: its user info has a value that cannot be sent"), name);
    return false;
  }
  r = sd_bus_send(bus_.get(), message.get(), nullptr);
  message.reset();
  // Written out before returning, waiting (bounded) for the socket to take it.
  if (r < 0 || !flush()) {
    closeBus(false);
    VxLog(VXSTR("notification %@ not posted: session bus not available"), name);
    return false;
  }
  return true;
}

}  // namespace vx::notify
