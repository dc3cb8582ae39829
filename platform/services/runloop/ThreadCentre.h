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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexbase/Ref.h"
#include "vexbase/VxObject.h"

class VxNotification;
class VxArray;
class VxDictionary;

namespace vx::notify {

inline constexpr const char* kPath = "/org/vexbase/DistributedNotificationCenter";
inline constexpr const char* kInterface = "org.vexbase.DistributedNotificationCenter";
inline constexpr const char* kMember = "Notification";
inline constexpr const char* kSignature = "sasa{sv}";
// Deepest nesting of containers (arrays, structs, variants) inside one
// user-info value that a received signal may have.
inline constexpr int kMaxDepth = 32;

// The match rule for `name` (UTF-8). A name that a rule cannot carry safely
// (a quote or backslash, or too long) gets the rule for every notification,
// and the centre filters by name itself.
std::string matchRuleFor(std::string_view name);
// Whether the rule for `name` carries it (arg0), rather than matching all.
bool matchRuleCarries(std::string_view name);

// What decoding reuses from one signal to the next: scratch stacks for the
// containers being read, and the strings, arrays and dictionaries made
// lately, which are immutable and so can be shared (names, keys, plan
// objects and often whole user infos repeat from signal to signal). Cleared
// after each pass of reading, so that nothing outlives the notifications
// that use it.
class DecodeCache {
 public:
  DecodeCache() = default;
  ~DecodeCache();
  DecodeCache(const DecodeCache&) = delete;
  DecodeCache& operator=(const DecodeCache&) = delete;
  void clear();
  // An owned string for NUL-terminated UTF-8; null when it is not UTF-8.
  VxString* string(const char* text);
  // An owned array of `items` (borrowed, possibly a cached equal array).
  VxObject* array(VxObject* const* items, std::size_t count);
  // An owned dictionary of the pairs (borrowed; possibly a cached equal one).
  VxObject* dictionary(VxObject* const* values, VxString* const* keys, std::size_t count);

 private:
  friend class Decoder;
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxCachedBytes = 64;
  struct Slot {
    std::string bytes;
    VxString* string = nullptr;
  };
  Slot slots_[kSlots];
  VxArray* arrays_[kSlots] = {};
  VxDictionary* dictionaries_[kSlots] = {};
  std::vector<VxObject*> values_;  // owned references
  std::vector<VxString*> keys_;    // borrowed from values_
};

// Decodes a received signal; null when its body does not have the shape of
// a notification (the signal is dropped). Owned result.
VxNotification* decodeNotification(sd_bus_message* message, DecodeCache& cache);
// Appends the body of a notification; a negative errno when a value cannot
// be sent.
int encodeNotification(sd_bus_message* message, VxString* name, VxString* object, VxDictionary* userInfo);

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
  void enqueue(VxNotification* notification);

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
    RefPtr<VxString> name;
    RefPtr<VxString> object;
    std::u16string key;
    bool alive;
  };
  struct Match {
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
  std::deque<RefPtr<VxNotification>> queue_;
  int delivering_ = 0;
  bool needsCompact_ = false;
  // With a catch-all rule, a signal can match two of our rules: the last
  // message decoded is held so that it is queued once.
  int catchAllMatches_ = 0;
  MessagePtr lastMessage_;
  DecodeCache decodeCache_;
};

}  // namespace vx::notify
