// Shared by the run loop's tests: an observer that records what it gets and
// can act inside a delivery, and small helpers.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vexbase/Vexbase.h"

namespace runloop_test {

class Recorder : public VxObject {
  VX_OBJECT(Recorder, VxObject)

 public:
  static RefPtr<Recorder> make();
  static SEL selector();
  std::vector<RefPtr<VxNotification>> received;
  // Runs inside each delivery, after the notification is recorded.
  std::function<void(VxNotification*)> onNotification;

 protected:
  Recorder() = default;
};

// Runs the calling thread's loop for `seconds` on the platform clock.
void runFor(double seconds);
// Runs `body` on a new thread, which has a centre of its own with no history.
void onFreshThread(const std::function<void()>& body);
// UTF-8 of a string, "" for null.
std::string text(VxObject* string);
// What %@ writes for an object: its description, "(null)" for null.
std::string described(VxObject* object);
// The texts of an ordered collection of strings.
std::vector<std::string> texts(VxObject* array);
// Lines in a captured console log that contain `needle`.
int countLines(const std::string& log, const std::string& needle);

}  // namespace runloop_test
