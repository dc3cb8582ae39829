#include "services/runloop/ThreadCentre.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Clock.h"
#include "services/runloop/BusAddress.h"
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

// What sd_bus_open_user connects to: DBUS_SESSION_BUS_ADDRESS, else the
// user bus under XDG_RUNTIME_DIR; "" when neither is set.
std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) return std::string("unix:path=") + runtime + "/bus";
  return "";
}

// The text of a negative errno value, as sd-bus returns them.
std::string errorText(int negativeErrno) {
  const char* text = strerrordesc_np(-negativeErrno);
  return text ? text : "error " + std::to_string(-negativeErrno);
}

// Why opening the session bus at `address` (sessionBusAddress()) failed
// with `negativeErrno`: sd-bus's reason, unless the environment names no bus
// at all or DBUS_SESSION_BUS_ADDRESS holds no D-Bus address (sd-bus then
// says "Connection refused").
std::string openFailure(int negativeErrno, const std::string& address) {
  if (address.empty()) {
    return negativeErrno == -ENOMEDIUM ? "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"
                                       : errorText(negativeErrno);
  }
  return isBusAddress(address) ? errorText(negativeErrno) : "not a D-Bus address";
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
  connection_.started(sessionBusAddress());
  sd_bus* opened = nullptr;
  const int r = sd_bus_open_user(&opened);
  if (r < 0) {
    connection_.failed(openFailure(r, connection_.address()));
    queueOutages();
    return false;
  }
  bus_.reset(opened);
  for (auto& [key, match] : matches_) {
    if (!installMatch(key, match)) return false;
  }
  return true;
}

bool ThreadCentre::installMatch(const std::u16string& key, Match& match) {
  if (bus_ == nullptr) return true;
  RefPtr<VxString> name = adopt(VxString::alloc()->initWithCharacters(key.data(), static_cast<uint32_t>(key.size())));
  const std::string rule = matchRuleFor(utf8Of(name.get()));
  sd_bus_slot* slot = nullptr;
  // Asynchronous, so that nothing here waits on the daemon; the reply is
  // read by a bounded wait or by the run loop, however late it comes.
  match.centre = this;
  match.refusal.clear();
  const int r = sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), matchReceived, matchInstalled, &match);
  if (r < 0) {
    lose("AddMatch not sent: " + errorText(r));
    return false;
  }
  match.slot.reset(slot);
  match.awaitingReply = true;
  return true;
}

int ThreadCentre::matchReceived(sd_bus_message* message, void* userdata, sd_bus_error*) {
  static_cast<Match*>(userdata)->centre->received(message);
  return 0;
}

int ThreadCentre::matchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* match = static_cast<Match*>(userdata);
  match->awaitingReply = false;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    try {
      match->refusal = "AddMatch refused: ";
      match->refusal += error && error->name ? error->name : "an error";
      if (error && error->message) match->refusal += std::string(": ") + error->message;
    } catch (...) {
      // Nothing may unwind through sd-bus; a refusal without its words is
      // still one.
      match->refusal.assign(1, '?');
    }
  }
  return 0;
}

bool ThreadCentre::answered() const {
  if (bus_ == nullptr || sd_bus_is_ready(bus_.get()) <= 0) return false;
  for (const auto& [key, match] : matches_) {
    if (match.awaitingReply) return false;
  }
  return true;
}

void ThreadCentre::review() {
  if (bus_ == nullptr) return;
  if (sd_bus_is_open(bus_.get()) <= 0) {
    lose("the connection was closed");
    return;
  }
  for (auto& [key, match] : matches_) {
    if (!match.refusal.empty()) {
      lose(std::move(match.refusal));
      return;
    }
  }
  if (connection_.state() == BusConnection::State::Connecting && answered()) {
    const bool backAgain = connection_.answered();
    // The bus observers hear of it in order with what the bus delivers from
    // now on: first that the matches are in place at all, then (after
    // "session bus connected again") that an outage ended.
    if (!listeningQueued_ && !matches_.empty()) {
      listeningQueued_ = true;
      queue_.push_back(Delivery{Delivery::Kind::Listening, nullptr, nullptr, nullptr});
    }
    if (backAgain) queue_.push_back(Delivery{Delivery::Kind::ConnectedAgain, nullptr, nullptr, nullptr});
  }
}

void ThreadCentre::queueOutages() {
  while (outagesQueued_ != connection_.outagesSaid()) {
    ++outagesQueued_;
    RefPtr<VxString> reason = adopt(VxString::alloc()->initWithUTF8String(connection_.reason().c_str()));
    // The address only where the environment names one; a text that is not
    // UTF-8 is left out rather than the outage.
    RefPtr<VxString> address;
    if (reason != nullptr && !connection_.address().empty()) {
      address = adopt(VxString::alloc()->initWithUTF8String(connection_.address().c_str()));
    }
    queue_.push_back(Delivery{Delivery::Kind::NotAvailable, nullptr, std::move(address), std::move(reason)});
  }
}

int ThreadCentre::processSome() {
  for (int step = 0; step < kProcessBatch; ++step) {
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return r;
    if (r == 0) break;
  }
  return 0;
}

template <typename Done>
bool ThreadCentre::waitUntil(Done done, uint64_t due) {
  for (;;) {
    const int r = processSome();
    forgetBatch();
    if (r < 0) {
      lose(errorText(r));
      return false;
    }
    review();
    if (bus_ == nullptr) return false;
    if (done()) return true;
    const uint64_t now = monotonicUsec();
    if (now >= due) return false;
    const int waited = sd_bus_wait(bus_.get(), due - now);
    if (waited < 0 && waited != -EINTR) {
      lose(errorText(waited));
      return false;
    }
  }
}

bool ThreadCentre::flush(uint64_t due) {
  for (;;) {
    const int events = sd_bus_get_events(bus_.get());
    if (events < 0) return false;
    // Running, and nothing left in the write queue.
    if (sd_bus_is_ready(bus_.get()) > 0 && (events & POLLOUT) == 0) return true;
    const int r = sd_bus_process(bus_.get(), nullptr);
    forgetBatch();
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
  connection_.setWanted(!matches_.empty());
}

void ThreadCentre::closeBus(bool flush) {
  // The matches go first, so that nothing is delivered to them while the
  // rest is written out.
  for (auto& [key, match] : matches_) {
    match.slot.reset();
    match.awaitingReply = false;
    match.refusal.clear();
  }
  lastMessage_.reset();
  if (bus_ == nullptr) return;
  // A bus that never answered has nothing written that anyone would read.
  if (flush && connection_.state() == BusConnection::State::Subscribed) {
    this->flush(monotonicUsec() + kAnswerBoundUsec);
  }
  bus_.reset();
}

void ThreadCentre::lose(std::string reason) {
  closeBus(false);
  connection_.failed(std::move(reason));
  queueOutages();
}

void ThreadCentre::waitFailed(int error) { lose(errorText(-error)); }

// MARK: Run loop steps

std::size_t ThreadCentre::prepare(pollfd* fd, double* deadline) {
  connection_.tick();
  queueOutages();
  if (bus_ == nullptr && !matches_.empty() && connection_.retryDue()) connect();
  if (!matches_.empty()) *deadline = std::min(*deadline, connection_.deadline());
  if (bus_ == nullptr) return 0;

  int descriptor = sd_bus_get_fd(bus_.get());
  int events = sd_bus_get_events(bus_.get());
  uint64_t timeout = UINT64_MAX;
  int r = descriptor < 0 ? descriptor : events < 0 ? events : sd_bus_get_timeout(bus_.get(), &timeout);
  if (r < 0) {
    lose(errorText(r));
    *deadline = std::min(*deadline, connection_.deadline());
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
  const int r = processSome();
  forgetBatch();
  if (r < 0) {
    lose(errorText(r));
    return;
  }
  review();
}

void ThreadCentre::received(sd_bus_message* message) noexcept {
  try {
    if (catchAllMatches_ > 0) {
      if (message == lastMessage_.get()) return;
      lastMessage_.reset(sd_bus_message_ref(message));
    }
    VxNotification* notification = decodeNotification(message, decodeCache_);
    if (notification == nullptr) return;
    RefPtr<VxNotification> held = adopt(notification);
    notification->sender_ = senderOf(message);
    queue_.push_back(Delivery{Delivery::Kind::Notification, std::move(held), nullptr, nullptr});
  } catch (...) {
    // Whatever went wrong (memory, a raising initialiser) drops this signal;
    // nothing may unwind through sd-bus.
  }
}

void ThreadCentre::forgetBatch() {
  decodeCache_.clear();
  lastSender_ = nullptr;
}

RefPtr<VxString> ThreadCentre::senderOf(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr) return nullptr;
  // A flood comes from one peer: its name is made once.
  if (lastSender_ == nullptr || lastSenderText_ != sender) {
    lastSender_ = adopt(VxString::alloc()->initWithUTF8String(sender));
    lastSenderText_ = sender;
  }
  return lastSender_;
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
          const Delivery delivery = std::move(queue_.front());
          queue_.pop_front();
          if (delivery.kind == Delivery::Kind::Notification) {
            deliver(delivery.notification.get());
          } else {
            tellBusObservers(delivery);
          }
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

void ThreadCentre::tellBusObservers(const Delivery& delivery) {
  // Bus observers added during this delivery hear the next event; those
  // removed are skipped at once.
  const std::size_t count = busObservers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    VxSessionBusObserver* observer = busObservers_[i];
    if (observer == nullptr) continue;
    switch (delivery.kind) {
      case Delivery::Kind::Listening:
        observer->sessionBusListening();
        break;
      case Delivery::Kind::NotAvailable:
        observer->sessionBusNotAvailable(delivery.address.get(), delivery.reason.get());
        break;
      case Delivery::Kind::ConnectedAgain:
        observer->sessionBusConnectedAgain();
        break;
      case Delivery::Kind::Notification:
        break;
    }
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
  connection_.setWanted(true);

  // Waits (bounded) until the match is in place, so that a post from
  // another process right after this call is seen.
  const uint64_t due = monotonicUsec() + kAnswerBoundUsec;
  if (bus_ == nullptr) {
    // First use, or a bus lost while nobody observed: connect now. A bus
    // already said to be away is tried again at its retry time.
    if (connection_.away() || !connect()) return;
  } else if (!installMatch(key, match)) {
    return;
  }
  const bool inPlace = waitUntil(
      [&] { return connection_.state() == BusConnection::State::Subscribed && !match.awaitingReply; }, due);
  // Still connecting: said to be away now, and kept.
  if (!inPlace && bus_ != nullptr) {
    connection_.unanswered();
    queueOutages();
  }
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

void ThreadCentre::addSessionBusObserver(VxSessionBusObserver* observer) {
  if (observer == nullptr || std::find(busObservers_.begin(), busObservers_.end(), observer) != busObservers_.end()) {
    return;
  }
  busObservers_.push_back(observer);
}

void ThreadCentre::removeSessionBusObserver(VxSessionBusObserver* observer) {
  auto found = std::find(busObservers_.begin(), busObservers_.end(), observer);
  if (observer == nullptr || found == busObservers_.end()) return;
  *found = nullptr;
  needsCompact_ = true;
  if (delivering_ == 0) compact();
}

void ThreadCentre::compact() {
  needsCompact_ = false;
  std::erase_if(registrations_, [](const Registration& r) { return !r.alive; });
  std::erase(busObservers_, nullptr);
}

#if VX_TEST_SEAMS
void ThreadCentre::enqueue(VxNotification* notification) {
  if (notification) queue_.push_back(Delivery{Delivery::Kind::Notification, notification, nullptr, nullptr});
}

void ThreadCentre::enqueueBusEvent(BusEvent event, VxString* address, VxString* reason) {
  const Delivery::Kind kind = event == BusEvent::Listening      ? Delivery::Kind::Listening
                              : event == BusEvent::NotAvailable ? Delivery::Kind::NotAvailable
                                                                : Delivery::Kind::ConnectedAgain;
  queue_.push_back(Delivery{kind, nullptr, address, reason});
}
#endif

// MARK: Posting

bool ThreadCentre::post(VxString* name, VxString* object, VxDictionary* userInfo) {
  if (name == nullptr) {
    VxLog(VXSTR("notification without a name not posted"));
    return false;
  }
  const uint64_t due = monotonicUsec() + kAnswerBoundUsec;
  if (bus_ == nullptr && !connect()) return notPosted(name, connection_.reason());
  // A connection that has not answered Hello cannot send yet. Nothing is
  // queued before it can, so that nothing goes out after this call has said
  // that it did not.
  if (!waitUntil([&] { return sd_bus_is_ready(bus_.get()) > 0; }, due)) {
    if (bus_ == nullptr) return notPosted(name, connection_.reason());
    connection_.unanswered();
    queueOutages();
    return notPosted(name, "no answer yet");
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
  // Written out before returning, waiting (bounded) for the socket to take
  // it. What the socket did not take in time goes with the connection, so
  // that it is not sent later after all.
  if (r < 0 || !flush(due)) {
    lose(r < 0 ? errorText(r) : "the notification could not be written within a second");
    return notPosted(name, connection_.reason());
  }
  return true;
}

bool ThreadCentre::notPosted(VxString* name, const std::string& reason) {
  const std::string& address = connection_.address();
  if (address.empty()) {
    VxLog(VXSTR("notification %@ not posted: session bus not available: %s"), name, reason.c_str());
  } else {
    VxLog(VXSTR("notification %@ not posted: session bus not available: %s: %s"), name, address.c_str(),
          reason.c_str());
  }
  return false;
}

}  // namespace vx::notify
