// The per-thread side of the distributed notification centre: the thread's
// session bus connection, its observers and the queue of notifications
// received but not yet delivered. Belongs to one thread; nothing is locked.
//
// The run loop drives it: prepare() before its one wait (connect when a
// retry is due, then the bus's descriptor, events and the nearest deadline),
// process() after it (read and decode into the queue), dispatch() to deliver
// the queue. The connection's state and what is said about it are
// BusConnection's; this class wires it to sd-bus.
//
// No exchange with the bus holds the caller for more than about
// kAnswerBoundUsec: a registration of a new name waits that long at most for
// its match to be in place, a post or the flush at exit that long for the socket
// to take what is queued. Those waits block in real time (CLOCK_MONOTONIC),
// since they bound how long the process is held; what they do not finish is
// left to the run loop, which waits on the platform clock.
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/runloop/BusConnection.h"
#include "services/runloop/NotificationCodec.h"
#include "vexbase/Export.h"
#include "vexbase/Ref.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxObject.h"

namespace vx::notify {

// How long one blocking exchange with the bus may hold the caller, in real
// microseconds: the bound in which the connection expects an answer.
inline constexpr uint64_t kAnswerBoundUsec = static_cast<uint64_t>(BusConnection::kAnswerBound * 1e6);

struct BusClose {
  void operator()(sd_bus* bus) const;
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const;
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const;
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class VX_VISIBLE_TO_TESTS ThreadCentre {
 public:
  static ThreadCentre& current();
  ~ThreadCentre();

  void addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object);
  void removeObserver(VxObject* observer, VxString* name, VxString* object);
  bool post(VxString* name, VxString* object, VxDictionary* userInfo);
  void addSessionBusObserver(VxSessionBusObserver* observer);
  void removeSessionBusObserver(VxSessionBusObserver* observer);
  // Queues `notification` as if it had come from the bus. Only the test
  // build of the platform defines it.
  void enqueue(VxNotification* notification);
  // What the centre tells its bus observers.
  enum class BusEvent { Listening, NotAvailable, ConnectedAgain };
  // Queues `event` (NotAvailable with `address` and `reason`) as if the
  // bus had done what it says. Only the test build of the platform defines
  // it.
  void enqueueBusEvent(BusEvent event, VxString* address, VxString* reason);

  // Fills `fd` and lowers `deadline` to the bus's and the connection's;
  // gives the number of descriptors to wait on (0 without a bus).
  std::size_t prepare(pollfd* fd, double* deadline);
  // After the wait: lets sd-bus read, write and run its callbacks.
  void process();
  // Delivers what is queued, one batch per pool. What an observer raises
  // leaves at once; the rest stays queued.
  void dispatch();
  // The run loop's wait failed with `error` (an errno value): the bus's
  // descriptor is no use any more.
  void waitFailed(int error);
  // A signal one of our matches took (from the sd-bus callback; never throws).
  void received(sd_bus_message* message) noexcept;

 private:
  struct Registration {
    VxObject* observer;
    SEL selector;
    RefPtr<VxString> object;
    std::u16string key;  // the name
    bool alive;
  };
  // One per name observed; its address is the userdata of its sd-bus
  // callbacks (the map's nodes never move), so each reply knows its match.
  struct Match {
    ThreadCentre* centre = nullptr;
    int references = 0;
    SlotPtr slot;
    bool catchAll = false;       // the rule matches every notification
    bool awaitingReply = false;  // AddMatch sent, its reply not yet read
    std::string refusal;         // the error reply to AddMatch, if any
  };

  ThreadCentre() = default;
  // Opens the bus and sends every match; waits for nothing. On a failure
  // the connection is lost (said, retried) and false comes back.
  bool connect();
  bool installMatch(const std::u16string& key, Match& match);
  void releaseMatch(const std::u16string& key);
  // With `flush`, what is queued for an answered bus is written first
  // (bounded).
  void closeBus(bool flush);
  // Closes the bus and hands the failure to the connection's state.
  void lose(std::string reason);
  // Hello and every AddMatch of this connection have their replies.
  bool answered() const;
  // After sd-bus has worked: a connection that closed or had a match
  // refused is lost; one whose answer is complete is subscribed, and its
  // observers hear that it listens (the first time) and that an outage
  // ended (when it did).
  void review();
  // What the queue holds, in the order it is delivered: a notification for
  // the observers of its name, or what the centre tells its bus observers.
  struct Delivery {
    enum class Kind { Notification, Listening, NotAvailable, ConnectedAgain };
    Kind kind;
    RefPtr<VxNotification> notification;
    // NotAvailable: the bus's address and the reason; either may be null.
    RefPtr<VxString> address;
    RefPtr<VxString> reason;
  };
  // Queues an outage for the bus observers for each the connection has said
  // since the last call.
  void queueOutages();
  // The unique name of the message's sender; null when it names none.
  RefPtr<VxString> senderOf(sd_bus_message* message);
  // After a batch of sd-bus steps: what decoding kept for the batch's
  // messages (equal values, the last sender's name) is let go.
  void forgetBatch();
  // Lets sd-bus work until `done` holds or `due` (CLOCK_MONOTONIC
  // microseconds) passes; false when it did not hold (the bus may be lost).
  template <typename Done>
  bool waitUntil(Done done, uint64_t due);
  // Says why `name` was not posted; false.
  bool notPosted(VxString* name, const std::string& reason);
  // Writes out what is queued, until `due` at most.
  bool flush(uint64_t due);
  // Up to kProcessBatch sd_bus_process steps; the first error, else 0.
  int processSome();
  static int matchReceived(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int matchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  void unregister(Registration& registration);
  void compact();
  void deliver(VxNotification* notification);
  void tellBusObservers(const Delivery& delivery);

  BusPtr bus_;
  BusConnection connection_;
  std::vector<Registration> registrations_;
  std::unordered_map<std::u16string, Match> matches_;
  std::deque<Delivery> queue_;
  // Null where one was removed during a delivery, until compact().
  std::vector<VxSessionBusObserver*> busObservers_;
  int delivering_ = 0;
  bool needsCompact_ = false;
  // With a catch-all rule, a signal can match two of our rules: the last
  // message decoded is held so that it is queued once.
  int catchAllMatches_ = 0;
  MessagePtr lastMessage_;
  DecodeCache decodeCache_;
  // The outages queued for the bus observers, and whether the first
  // listening event is.
  unsigned outagesQueued_ = 0;
  bool listeningQueued_ = false;
  // The last sender's name in this batch, as text and as the string
  // notifications carry.
  RefPtr<VxString> lastSender_;
  std::string lastSenderText_;
};

}  // namespace vx::notify
