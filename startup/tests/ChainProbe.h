// What the start-up chain tests observe: an event log written by the test's
// wide main program and by an object that the run's pool releases, and the
// system log messages collected as they arrive.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexbase/VxObject.h"
#include "vxtest/LogReceivers.h"

namespace startuptest {

// The messages that reached the system log, in order. Checks that each was
// written with the shim's facility and level.
class LogTap {
 public:
  const std::vector<std::string>& poll() {
    for (const auto& fields : receiver_.pending()) {
      auto field = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string("<missing>") : it->second;
      };
      EXPECT_EQ(field("PRIORITY"), "5");
      EXPECT_EQ(field("MURRIN_FACILITY"), "YSLog");
      messages_.push_back(field("MESSAGE"));
    }
    return messages_;
  }

 private:
  vxtest::JournalReceiver receiver_;
  std::vector<std::string> messages_;
};

// True when `text` matches `pattern`, in which one '*' stands for any text.
inline bool matchesPattern(const std::string& pattern, const std::string& text) {
  size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == text;
  std::string prefix = pattern.substr(0, star);
  std::string suffix = pattern.substr(star + 1);
  return text.size() >= prefix.size() + suffix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace startuptest

// Records, when the pool that holds it drains, how many times LocalFree had
// run by then and how many messages had reached the system log.
class DrainWitness : public VxObject {
  VX_OBJECT(DrainWitness, VxObject)

 public:
  // Autoreleased into the calling thread's innermost pool.
  static void place(std::vector<std::string>* events, startuptest::LogTap* tap);
  void dealloc() override;

 protected:
  DrainWitness() = default;

 private:
  std::vector<std::string>* events_ = nullptr;
  startuptest::LogTap* tap_ = nullptr;
};
