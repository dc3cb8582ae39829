/*
 * Records what the run loop's tests receive and gives their work threads and pools. A notification
 * reaches Recorder through the method that selector() adds to its class, while bus events reach
 * BusStateRecorder as virtual calls that become lines in hear(). Both record first and call the
 * test's callback second, so a callback finds its own event already counted.
 */
#include "RunLoopTestSupport.h"

#include <sstream>

namespace runloop_test {

VX_DEFINE_CLASS(Recorder)

SEL Recorder::selector() {
  // A static local, so the method is added once, whichever thread asks first.
  static SEL const sel = [] {
    SEL s = vx::selector("notificationArrived:");
    Recorder::classObject()->addMethod(s, [](VxObject* self, VxObject* argument) {
      auto* recorder = static_cast<Recorder*>(self);
      auto* notification = static_cast<VxNotification*>(argument);
      recorder->received.emplace_back(notification);
      if (recorder->onNotification) recorder->onNotification(notification);
    });
    return s;
  }();
  return sel;
}

RefPtr<Recorder> Recorder::make() {
  // Ensures the class has the method before a recorder can be registered.
  selector();
  return adopt(static_cast<Recorder*>(Recorder::alloc()->init()));
}

BusStateRecorder::BusStateRecorder() { VxDistributedNotificationCenter::defaultCenter()->addSessionBusObserver(this); }

BusStateRecorder::~BusStateRecorder() {
  VxDistributedNotificationCenter::defaultCenter()->removeSessionBusObserver(this);
}

std::size_t BusStateRecorder::count(const std::string& line) const {
  std::size_t found = 0;
  // A search back from position 0 can match only there, which makes it a test for a prefix.
  for (const std::string& h : heard) found += h.rfind(line, 0) == 0 ? 1 : 0;
  return found;
}

void BusStateRecorder::hear(std::string line) {
  heard.push_back(line);
  if (onEvent) onEvent(line);
}

void BusStateRecorder::sessionBusListening() { hear("listening"); }

void BusStateRecorder::sessionBusNotAvailable(VxString* address, VxString* reason) {
  std::string line = "not available ";
  if (address != nullptr) line += "address=" + text(address) + " ";
  hear(line + "reason=" + text(reason));
}

void BusStateRecorder::sessionBusConnectedAgain() { hear("connected again"); }

void runFor(double seconds) {
  // Drains the date and other leftovers when the run ends, also by an exception.
  vx::AutoreleasePoolScope pool;
  VxRunLoop::currentRunLoop()->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(seconds));
}

void onFreshThread(const std::function<void()>& body) {
  std::thread thread([&] {
    vx::AutoreleasePoolScope pool;
    body();
  });
  // Joining before the return lets the body capture the caller's locals by reference.
  thread.join();
}

std::string text(VxObject* string) {
  // An object of another class also reads as "".
  if (string == nullptr || !string->isKindOfClass(VxString::classObject())) return "";
  const char* utf8 = static_cast<VxString*>(string)->UTF8String();
  return utf8 ? utf8 : "";
}

std::string described(VxObject* object) {
  if (object == nullptr) return "(null)";
  RefPtr<VxString> description = object->description();
  return text(description.get());
}

std::vector<std::string> texts(VxObject* array) {
  std::vector<std::string> result;
  if (array == nullptr) return result;
  array->forEachElement([&](VxObject* element) { result.push_back(text(element)); });
  return result;
}

int countLines(const std::string& log, const std::string& needle) {
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace runloop_test
