// Shared by the observer's tests: the engine library loaded, a fresh observer
// state and a pool per test, notifications that arrive at a chosen time on a
// driven clock, and the console log read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "EngineValues.h"
#include "JsonReporter.h"
#include "Observation.h"
#include "ObserverState.h"
#include "TQNoteListener.h"
#include "vexbase/Vexbase.h"
#include "vxtest/Arrivals.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/RetainTrace.h"
#include "vxtest/Termination.h"
#include "win32/Windows.h"

namespace observertest {

// The messages of console log lines, with the "DATE TIME PROGRAM[PID:TID] "
// prefix taken off. A line without the prefix is kept whole, so that a test
// that fails shows it.
using vxtest::consoleMessages;

inline VxString* str(const char* utf8) { return VxString::stringWithUTF8String(utf8); }

// An array of the strings, autoreleased.
inline VxArray* strings(std::initializer_list<const char*> texts) {
  std::vector<VxObject*> objects;
  for (const char* text : texts) objects.push_back(str(text));
  return static_cast<VxArray*>(
      VxArray::alloc()->initWithObjects(objects.data(), static_cast<uint32_t>(objects.size()))->autorelease());
}

// A dictionary of the pairs, autoreleased.
inline VxDictionary* dictionary(std::initializer_list<std::pair<const char*, VxObject*>> pairs) {
  std::vector<VxObject*> objects;
  std::vector<VxString*> keys;
  for (const auto& [key, value] : pairs) {
    keys.push_back(str(key));
    objects.push_back(value);
  }
  return static_cast<VxDictionary*>(VxDictionary::alloc()
                                        ->initWithObjects(objects.data(), keys.data(),
                                                          static_cast<uint32_t>(objects.size()))
                                        ->autorelease());
}

inline VxDictionary* planUserInfo(VxObject* clients, VxObject* entities) {
  return dictionary({{"CorvPlanClientIdentifiers", clients}, {"CorvPlanEntityNames", entities}});
}

// A plan notification as the engine sends it; `object` null for none.
inline VxNotification* planNotification(VxString* object, VxDictionary* userInfo = nullptr) {
  return VxNotification::notificationWithName(observer::planChangedNotificationName(), object, userInfo);
}
inline VxNotification* planStart(VxDictionary* userInfo) {
  return planNotification(observer::planPullingObject(), userInfo);
}
inline VxNotification* planEnd() { return planNotification(observer::planEndedObject()); }

// A date (owned, count 1, dated now) whose next release raises the given
// object (once) instead of releasing, so that replacing the idle deadline
// fails after the new date is in place.
inline VxDate* raisingDate(VxObject* raiseOnRelease) {
  auto* date = static_cast<VxDate*>(VxDate::alloc()->init());
  vxtest::raiseOnNextRelease(date, raiseOnRelease);
  return date;
}

// A plan object as a test parameter: its text, or null for a notification
// without object. Prints as quoted, escaped text; caseName() turns it into a
// test name (letters and digits kept, any other byte as _xHH, "Empty" for the
// empty text, "NoObject" for none).
struct PlanObjectText {
  const char* text;
  VxString* object() const { return text == nullptr ? nullptr : str(text); }
};

inline void PrintTo(const PlanObjectText& p, std::ostream* os) {
  if (p.text == nullptr) {
    *os << "no object";
  } else {
    *os << ::testing::PrintToString(std::string(p.text));
  }
}

inline std::string caseName(const PlanObjectText& p) {
  if (p.text == nullptr) return "NoObject";
  if (*p.text == '\0') return "Empty";
  static const char hex[] = "0123456789ABCDEF";
  std::string name;
  for (const char* c = p.text; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      name += static_cast<char>(byte);
    } else {
      name += "_x";
      name += hex[byte >> 4];
      name += hex[byte & 0xF];
    }
  }
  return name;
}

// Every test starts as a fresh process would: engine loaded, observer state
// and observation at their initial values (no options, no reporters), no termination requested, a pool
// open, a driven clock.
class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadLibraryA("Corvane"), nullptr) << "libCorvane not found";
    ASSERT_NE(observer::planChangedNotificationName(), nullptr);
    resetState();
  }
  void TearDown() override { resetState(); }

  static void resetState() {
    observer::idleDeadline.clear();
    observer::planInProgress = false;
    observer::keepRunning = true;
    observer::observation() = observer::Observation();
  }

  // The run reports its events as JSON on standard output (--json); the
  // reporter is the run's.
  static observer::JsonReporter* reportJson() {
    auto reporter = std::make_unique<observer::JsonReporter>();
    observer::JsonReporter* kept = reporter.get();
    observer::observation().addReporter(std::move(reporter));
    return kept;
  }

  // Delivers `notification` as if it arrived from the bus at `at` on the
  // driven clock, during a later run of the loop.
  void arriveAt(double at, VxNotification* notification) {
    RefPtr<VxNotification> held(notification);
    clock.schedule(at, [held] {
      vxtest::arriveFromBus(held.get());
    });
  }
  // Runs the current run loop for `seconds` of driven time.
  void runFor(double seconds) {
    RefPtr<VxDate> until = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(seconds));
    VxRunLoop::currentRunLoop()->runUntilDate(until.get());
  }
  // Arrival now (on the next run), then one second of run.
  void deliver(VxNotification* notification) {
    arriveAt(clock.now(), notification);
    runFor(1.0);
  }

  vx::AutoreleasePoolScope pool;
  vx::DrivenClock clock;
  // A stop one test asked for does not end the next test's runs.
  vxtest::TerminationScope termination;
};

// An observer test with the run's plan note listener subscribed. That the
// centre listens, from subscribing, is said before the test begins, to no
// one.
class ListeningTest : public ObserverTest {
 protected:
  void SetUp() override {
    ObserverTest::SetUp();
    listener = adopt(TQNoteListener::alloc()->init());
    ASSERT_TRUE(listener);
    vxtest::deliverQueued();
  }
  void TearDown() override {
    listener = nullptr;
    ObserverTest::TearDown();
  }

  RefPtr<TQNoteListener> listener;
};

}  // namespace observertest
