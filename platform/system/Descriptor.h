// Writing to a file descriptor, and holding the standard ones.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "vexbase/Export.h"

namespace vx::system {

struct WriteOutcome {
  int error = 0;            // 0 when everything was written, else the errno that ended the write
  std::size_t written = 0;  // the bytes that went out
};

// Writes all of `bytes` to `fd`: with one write(2) wherever the descriptor
// takes them whole (a pipe takes up to PIPE_BUF bytes at once, so such
// writes of concurrent writers never interleave), else in the pieces it
// takes; EINTR is retried. A full descriptor (EAGAIN: it is non-blocking and
// its reader is behind) is waited for as a blocking one would be: the write
// calls waitForRoom(bytes written so far), which waits until the descriptor
// takes more (or has an error for the next write to report) and returns true
// to go on, false to give up with EAGAIN. Any other error ends the write.
template <typename WaitForRoom>
WriteOutcome writeAll(int fd, std::string_view bytes, WaitForRoom&& waitForRoom) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n > 0) {
      outcome.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waitForRoom(outcome.written)) continue;
      outcome.error = EAGAIN;
      return outcome;
    }
    // A write that takes nothing without an error will not take more.
    outcome.error = n < 0 ? errno : EIO;
    return outcome;
  }
  return outcome;
}

// Waits up to `timeoutMs` of real time until `fd` takes more bytes; true
// when it does or has an error for the next write to report, false when the
// time ran out or poll failed. EINTR is retried with the time that is left.
bool waitWritable(int fd, int timeoutMs);

// The standard descriptors that a program was started without (as `2>&-`
// leaves it), as bits: 1 << fd for each of 0, 1 and 2 that was closed.
// Each closed one is opened on `emptyDevice` (/dev/null), reading for 0 and
// writing for 1 and 2, so that nothing the process opens later (a socket, a
// pidfd, a memfd) gets its number and is then written to as standard output
// or standard error. Where that device cannot be opened, a pipe stands in:
// its read end on 0 with the write end closed (reading gives end of file),
// its write end on 1 or 2 with the read end closed (writes fail with EPIPE).
// A descriptor that nothing can fill stays closed and is still counted.
// To be called first in main, before anything opens a descriptor.
VX_VISIBLE_TO_TESTS unsigned holdStandardDescriptors(const char* emptyDevice = "/dev/null");

}  // namespace vx::system

namespace vx::system {

// A new open file description of what `fd` writes to (a pipe, a FIFO, a
// terminal), opened non-blocking through /proc/self/fd, close-on-exec and
// never as a controlling terminal: a write on it can be bounded in time
// without changing the flags of the description that `fd` shares with
// other processes. -1 with errno set where it cannot be had (ENXIO: a pipe
// or FIFO that nobody reads; ENOENT: no /proc).
int openNonBlockingWriter(int fd);

}  // namespace vx::system
