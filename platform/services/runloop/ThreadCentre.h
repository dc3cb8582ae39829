// The per-thread side of the distributed notification centre: the thread's
// session bus connection, its observers and the queue of notifications
// received but not yet delivered. Belongs to one thread; nothing is locked.
//
// The run loop drives it: prepare() before its one wait (connect again if
// allowed, then the bus's descriptor, events and deadline), process() after
// it (read and decode into the queue), dispatch() to deliver the queue.
//
// Every exchange with the bus is bounded: a bus that has not answered Hello
// and every AddMatch within kAnswerBoundUsec of connecting counts as not
// there, and the flush of a post or at exit gives up after the same time, so
// a daemon that accepts and never answers cannot hold the caller.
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

#include "services/runloop/NotificationCodec.h"
#include "vexbase/Ref.h"
#include "vexbase/VxObject.h"

namespace vx::notify {

// How long the bus may take to answer, in real microseconds.
inline constexpr uint64_t kAnswerBoundUsec = 1000000;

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

class ThreadCentre {
 public:
  static ThreadCentre& current();
  ~ThreadCentre();

  void addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object);
  void removeObserver(VxObject* observer, VxString* name, VxString* object);
  bool post(VxString* name, VxString* object, VxDictionary* userInfo);
#if VX_TEST_SEAMS
  void enqueue(VxNotification* notification);
#endif

  // Called once at the start of each runUntilDate: allows one reconnect.
  void beginRun() { reconnectAllowed_ = true; }
  // Fills `fd` and lowers `deadline` to the bus's; gives the number of
  // descriptors to wait on (0 without a bus).
  std::size_t prepare(pollfd* fd, double* deadline);
  // After the wait: lets sd-bus read, write and run its callbacks.
  void process();
  // Delivers what is queued, one batch per pool. What an observer raises
  // leaves at once; the rest stays queued.
  void dispatch();
  // The bus failed under the run loop's wait.
  void lose();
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
  };

  ThreadCentre() = default;
  // Opens the bus and sends Hello and every match; waits for nothing.
  bool connect();
  bool installMatch(const std::u16string& key, Match& match);
  void releaseMatch(const std::u16string& key);
  // With `flush`, what is queued for an answered bus is written first
  // (bounded).
  void closeBus(bool flush);
  // Hello and every AddMatch of this connection have their replies.
  bool answered() const;
  // Notes an answer once it is complete ("connected again" after a loss);
  // false when the bus refused a match or let its answer time pass.
  bool checkAnswer();
  // Lets sd-bus work until the bus has answered, for at most the bound.
  bool settle();
  // Writes out what is queued, for at most the bound.
  bool flush();
  // Up to kProcessBatch sd_bus_process steps; false on a failure.
  bool processSome();
  static int matchReceived(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int matchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  void unregister(Registration& registration);
  void compact();
  void deliver(VxNotification* notification);

  BusPtr bus_;
  bool answered_ = false;           // this connection's answer is complete
  bool refused_ = false;            // the bus refused one of our matches
  uint64_t answerDueUsec_ = 0;      // CLOCK_MONOTONIC; the answer's bound
  bool attempted_ = false;          // a connection was tried at least once
  bool reconnectAllowed_ = false;   // this run may still try once
  bool lossReported_ = false;       // "not available" said, "again" not yet
  std::vector<Registration> registrations_;
  std::unordered_map<std::u16string, Match> matches_;
  std::deque<Ref<VxNotification>> queue_;
  int delivering_ = 0;
  bool needsCompact_ = false;
  // With a catch-all rule, a signal can match two of our rules: the last
  // message decoded is held so that it is queued once.
  int catchAllMatches_ = 0;
  MessagePtr lastMessage_;
  DecodeCache decodeCache_;
};

}  // namespace vx::notify
