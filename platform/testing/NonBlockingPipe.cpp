/*
 * Points a descriptor at a non-blocking pipe so that a test can see how its writer copes with a
 * full, slow or closed pipe. The constructor redirects, fill() and drain() work the pipe by hand,
 * and finish() puts the descriptor back and returns what arrived. With a slow reader a thread
 * collects the bytes under a lock; it ends once restore() has closed the write ends, so restore()
 * has to come before any join.
 */
#include "vxtest/NonBlockingPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vxtest {

NonBlockingPipe::NonBlockingPipe(int fd, Reader reader, int awayMs, int paceMs) : fd_(fd), reader_(reader) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  readEnd_ = fds[0];
  writeEnd_ = fds[1];
  // O_NONBLOCK belongs to the open file: the duplicate at fd_ has it too.
  fcntl(writeEnd_, F_SETFL, fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
  fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipeSignal_);
  if (reader_ == Reader::Gone) {
    close(readEnd_);
    readEnd_ = -1;
  }
  saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || dup2(writeEnd_, fd_) < 0) ADD_FAILURE() << "cannot redirect descriptor " << fd_;
  if (reader_ != Reader::Slow) return;
  // The thread owns the read end and ends when every writer has gone.
  fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) & ~O_NONBLOCK);
  // The thread closes this descriptor, so the member is cleared to keep the destructor from
  // closing the same number again.
  const int readEnd = std::exchange(readEnd_, -1);
  thread_ = std::thread([this, readEnd, awayMs, paceMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
    char buffer[4096];
    for (;;) {
      // Blocking mode was set back for this read: EAGAIN would end the loop as if the writers had
      // gone.
      const ssize_t n = read(readEnd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      {
        std::lock_guard guard(lock_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
    }
    close(readEnd);
  });
}

NonBlockingPipe::~NonBlockingPipe() {
  restore();
  if (thread_.joinable()) thread_.join();
  if (readEnd_ >= 0) close(readEnd_);
  sigaction(SIGPIPE, &savedPipeSignal_, nullptr);
}

void NonBlockingPipe::restore() {
  if (saved_ >= 0) {
    // Buffered output goes into the pipe while fd_ still points there.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  if (writeEnd_ >= 0) close(std::exchange(writeEnd_, -1));
}

void NonBlockingPipe::fill() {
  const std::string filler(4096, '#');
  std::size_t size = filler.size();
  // Sixteen pages fill an empty pipe of 65536 bytes; the seventeenth write fails, then a single
  // byte fails too and ends the loop.
  while (size > 0) {
    const ssize_t n = write(writeEnd_, filler.data(), size);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // A pipe with less room than a page left takes no more of a page: fill
    // the rest byte by byte.
    if (size == 1) break;
    size = 1;
  }
}

std::string NonBlockingPipe::drain() {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(readEnd_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

std::string NonBlockingPipe::finish() {
  restore();
  if (thread_.joinable()) thread_.join();
  if (reader_ == Reader::Held) return drain();
  std::lock_guard guard(lock_);
  return received_;
}

}  // namespace vxtest
