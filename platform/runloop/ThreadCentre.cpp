#include "runloop/ThreadCentre.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "runloop/BusTimeout.h"
#include "runtime/Clock.h"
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

int signalCallback(sd_bus_message* message, void* userdata, sd_bus_error*) {
  static_cast<ThreadCentre*>(userdata)->received(message);
  return 0;
}

}  // namespace

ThreadCentre& ThreadCentre::current() {
  thread_local ThreadCentre centre;
  return centre;
}

ThreadCentre::~ThreadCentre() {
  closeBus();
  queue_.clear();
}

// MARK: Connection

bool ThreadCentre::connect(bool synchronous) {
  attempted_ = true;
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return false;
  bus_ = bus;
  for (auto& [key, match] : matches_) {
    if (!installMatch(key, match, synchronous)) {
      closeBus();
      return false;
    }
  }
  if (lossReported_) {
    lossReported_ = false;
    VxLog(VXSTR("session bus connected again"));
  }
  return true;
}

bool ThreadCentre::installMatch(const std::u16string& key, Match& match, bool synchronous) {
  if (bus_ == nullptr) return true;
  RefPtr<VxString> name = adopt(VxString::alloc()->initWithCharacters(key.data(), static_cast<uint32_t>(key.size())));
  const std::string rule = matchRuleFor(utf8Of(name.get()));
  int r = synchronous ? sd_bus_add_match(bus_, &match.slot, rule.c_str(), signalCallback, this)
                      : sd_bus_add_match_async(bus_, &match.slot, rule.c_str(), signalCallback, nullptr, this);
  return r >= 0;
}

void ThreadCentre::releaseMatch(const std::u16string& key) {
  auto found = matches_.find(key);
  if (found == matches_.end()) return;
  if (--found->second.references > 0) return;
  if (found->second.slot) sd_bus_slot_unref(found->second.slot);
  if (found->second.catchAll) --catchAllMatches_;
  matches_.erase(found);
}

void ThreadCentre::closeBus() {
  for (auto& [key, match] : matches_) {
    if (match.slot) match.slot = sd_bus_slot_unref(match.slot);
  }
  if (lastMessage_) lastMessage_ = sd_bus_message_unref(lastMessage_);
  if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
}

void ThreadCentre::lose() {
  closeBus();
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
    // Matches are restored asynchronously: a wedged daemon must not hold up
    // the loop.
    if (!connect(!attempted_)) lose();
  }
  if (bus_ == nullptr) return 0;

  int descriptor = sd_bus_get_fd(bus_);
  int events = sd_bus_get_events(bus_);
  uint64_t timeout = UINT64_MAX;
  if (descriptor < 0 || events < 0 || sd_bus_get_timeout(bus_, &timeout) < 0) {
    lose();
    return 0;
  }
  fd->fd = descriptor;
  fd->events = static_cast<short>(events);
  fd->revents = 0;
  *deadline = std::min(*deadline, busTimeoutDeadline(timeout, monotonicUsec(), vx::clock().now()));
  return 1;
}

void ThreadCentre::process() {
  if (bus_ == nullptr) return;
  for (int step = 0; step < kProcessBatch; ++step) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      decodeCache_.clear();
      lose();
      return;
    }
    if (r == 0) break;
  }
  decodeCache_.clear();
  if (sd_bus_is_open(bus_) <= 0) lose();
}

void ThreadCentre::received(sd_bus_message* message) noexcept {
  try {
    if (catchAllMatches_ > 0) {
      if (message == lastMessage_) return;
      if (lastMessage_) sd_bus_message_unref(lastMessage_);
      lastMessage_ = sd_bus_message_ref(message);
    }
    VxNotification* notification = decodeNotification(message, decodeCache_);
    if (notification) queue_.push_back(adopt(notification));
  } catch (...) {
    // Whatever went wrong (memory, a raising initialiser) drops this signal;
    // nothing may unwind through sd-bus.
  }
}

void ThreadCentre::dispatch() {
  while (!queue_.empty()) {
    // What an observer raises must outlive the batch's pool, which drains
    // while it unwinds: held here, then handed to the caller's pool.
    VxObject* raised = nullptr;
    std::exception_ptr native;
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
          RefPtr<VxNotification> notification = std::move(queue_.front());
          queue_.pop_front();
          deliver(notification.get());
        }
      } catch (VxObject* object) {
        if (object != nullptr) raised = object->retain();
        else native = std::current_exception();
      } catch (...) {
        native = std::current_exception();
      }
    }
    if (raised != nullptr) {
      raised->autorelease();
      raised->vxThrowSelf();
    }
    if (native) std::rethrow_exception(native);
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
  registrations_.push_back(Registration{observer, selector, RefPtr<VxString>(name), RefPtr<VxString>(object), key, true});
  Match& match = matches_[key];
  if (++match.references > 1) return;
  match.catchAll = !matchRuleCarries(utf8Of(name));
  if (match.catchAll) ++catchAllMatches_;

  if (bus_ == nullptr && !attempted_) {
    // First use: connect now, and install every match synchronously so that
    // a post from another process right after this call is seen.
    if (!connect(true)) lose();
    return;
  }
  if (bus_ != nullptr && !installMatch(key, match, true)) lose();
}

void ThreadCentre::unregister(Registration& registration) {
  registration.alive = false;
  releaseMatch(registration.key);
  registration.name = nullptr;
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

void ThreadCentre::enqueue(VxNotification* notification) {
  if (notification) queue_.push_back(RefPtr<VxNotification>(notification));
}

// MARK: Posting

bool ThreadCentre::post(VxString* name, VxString* object, VxDictionary* userInfo) {
  if (name == nullptr) {
    VxLog(VXSTR("notification without a name not posted"));
    return false;
  }
  if (bus_ == nullptr && !connect(true)) {
    closeBus();
    VxLog(VXSTR("notification %@ not posted: session bus not available"), name);
    return false;
  }
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_signal(bus_, &message, kPath, kInterface, kMember);
  if (r >= 0) r = encodeNotification(message, name, object, userInfo);
  if (r < 0) {
    sd_bus_message_unref(message);
    VxLog(VXSTR("notification %@ not posted: its user info has a value that cannot be sent"), name);
    return false;
  }
  r = sd_bus_send(bus_, message, nullptr);
  sd_bus_message_unref(message);
  // Written out before returning, waiting for the socket to take it.
  if (r >= 0) r = sd_bus_flush(bus_);
  if (r < 0) {
    closeBus();
    VxLog(VXSTR("notification %@ not posted: session bus not available"), name);
    return false;
  }
  return true;
}

}  // namespace vx::notify
