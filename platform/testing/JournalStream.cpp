/*
 * Replaces a descriptor with one end of a socket pair and names that socket in JOURNAL_STREAM, so
 * code that compares the two takes the descriptor for a journal stream while the test reads the
 * other end. Separately, a collector thread drains a JournalReceiver into a list guarded by a
 * mutex, from which a test takes the entries up to a message it names. Destruction puts the
 * descriptor back and joins the thread.
 */
#include "vxtest/JournalStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace vxtest {

std::string deviceAndInode(int fd) {
  struct stat file {};
  EXPECT_EQ(::fstat(fd, &file), 0);
  return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

JournalStream::JournalStream(int fd)
    : JournalStream(fd, [](const std::string& named) -> std::optional<std::string> { return named; }) {}

JournalStream::JournalStream(int fd, MakeValue makeValue) : fd_(fd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  reader_ = ends[1];
  saved_ = ::dup(fd_);
  // The value is taken from ends[0], and the dup2 below makes fd_ refer to that same socket, so
  // fstat on fd_ gives the same device and inode.
  variable_ = std::make_unique<ScopedEnvironment>("JOURNAL_STREAM", makeValue(deviceAndInode(ends[0])));
  EXPECT_EQ(::dup2(ends[0], fd_), fd_);
  ::close(ends[0]);
}

JournalStream::~JournalStream() {
  if (saved_ >= 0) {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  if (reader_ >= 0) ::close(reader_);
}

std::string JournalStream::stream() {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(reader_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

JournalCollector::JournalCollector(JournalReceiver& receiver) : receiver_(receiver), reader_([this] { read(); }) {}

JournalCollector::~JournalCollector() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  reader_.join();
}

void JournalCollector::read() {
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (stop_) return;
    }
    // The 200 ms limit brings the loop back to stop_, which bounds the destructor's join when
    // nothing arrives.
    std::optional<JournalEntry> entry = receiver_.receiveEntry(200);
    if (!entry) continue;
    std::lock_guard guard(mutex_);
    entries_.push_back(std::move(*entry));
    arrived_.notify_all();
  }
}

std::vector<JournalEntry> JournalCollector::entriesBefore(const std::string& message) {
  std::unique_lock lock(mutex_);
  std::size_t looked = 0;
  for (;;) {
    for (; looked < entries_.size(); ++looked) {
      if (valuesOf(entries_[looked], "MESSAGE") != std::vector<std::string>{message}) continue;
      std::vector<JournalEntry> before(std::make_move_iterator(entries_.begin()),
                                       std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(looked)));
      // With the match at index 2, entries 0 and 1 are returned and 0 to 2 erased; later ones stay
      // for the next call.
      entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(looked) + 1);
      return before;
    }
    const std::size_t had = entries_.size();
    // Ten seconds without a new entry end the wait; an arrival that does not match starts them
    // afresh.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_.size() != had; });
    if (entries_.size() == had) {
      ADD_FAILURE() << "no entry \"" << message << "\" came";
      std::vector<JournalEntry> all = std::move(entries_);
      entries_.clear();
      return all;
    }
  }
}

}  // namespace vxtest
