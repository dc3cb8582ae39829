// Standard error or output as systemd gives it to a service whose output is
// the journal: a fresh stream socket on the descriptor, and JOURNAL_STREAM
// naming its device and inode. With a JournalReceiver (LogReceivers.h) the
// console log then sends its lines to the receiver as native entries.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vxtest/LogReceivers.h"

namespace vxtest {

// "DEV:INODE" of what `fd` is open on, as JOURNAL_STREAM names a stream.
std::string deviceAndInode(int fd);

class JournalStream {
 public:
  // What JOURNAL_STREAM holds, made from the stream's own "DEV:INODE";
  // nullopt: unset.
  using MakeValue = std::optional<std::string> (*)(const std::string& named);

  // Descriptor `fd` on the stream for the scope, JOURNAL_STREAM naming it.
  explicit JournalStream(int fd);
  // The same, with JOURNAL_STREAM as `makeValue` makes it.
  JournalStream(int fd, MakeValue makeValue);
  // The descriptor and the variable as they were.
  ~JournalStream();
  JournalStream(const JournalStream&) = delete;
  JournalStream& operator=(const JournalStream&) = delete;

  // What came on the stream itself so far, without waiting.
  std::string stream();

 private:
  int fd_;
  int saved_ = -1;
  int reader_ = -1;
  std::unique_ptr<ScopedEnvironment> variable_;
};

// Reads a receiver's entries on a thread of its own from construction on,
// so that a writer of more entries than the kernel queues for a datagram
// socket (often 10) never waits for the test's own thread.
class JournalCollector {
 public:
  explicit JournalCollector(JournalReceiver& receiver);
  // Stops reading (within a fifth of a second).
  ~JournalCollector();
  JournalCollector(const JournalCollector&) = delete;
  JournalCollector& operator=(const JournalCollector&) = delete;

  // The entries not yet taken that came before the next one whose only
  // MESSAGE is `message`, in order, taken out together with that one;
  // waits for it as long as entries keep coming (10 s without one ends the
  // wait: then everything not yet taken, for the test to show).
  std::vector<JournalEntry> entriesBefore(const std::string& message);

 private:
  void read();

  JournalReceiver& receiver_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<JournalEntry> entries_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace vxtest
