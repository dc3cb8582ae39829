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

// Hears what the calling thread's centre tells its bus observers, for as
// long as it exists, as lines: "listening", "not available address=A
// reason=R" ("address=A " only where there is one) and "connected again".
class BusStateRecorder final : public VxSessionBusObserver {
 public:
  BusStateRecorder();
  ~BusStateRecorder();
  BusStateRecorder(const BusStateRecorder&) = delete;
  BusStateRecorder& operator=(const BusStateRecorder&) = delete;

  std::vector<std::string> heard;
  // Runs inside each delivery, after the line is recorded.
  std::function<void(const std::string&)> onEvent;
  // How many of the lines heard begin with `line`.
  std::size_t count(const std::string& line) const;

  void sessionBusListening() override;
  void sessionBusNotAvailable(VxString* address, VxString* reason) override;
  void sessionBusConnectedAgain() override;

 private:
  void hear(std::string line);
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
