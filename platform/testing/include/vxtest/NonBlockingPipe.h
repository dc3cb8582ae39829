// Points one of the process's descriptors (standard error, say) at a pipe
// whose write end is non-blocking, for a scope: the descriptor a program
// shares with a supervisor, a terminal or a CI runner that set O_NONBLOCK.
// How the other end reads is the test's choice:
//   Slow  a thread that is away for `awayMs`, then reads at most 4 KiB at a
//         time, `paceMs` apart, so that the pipe is full while the process
//         writes faster
//   Gone  the read end is closed at once: every write fails with EPIPE
//         (SIGPIPE is ignored for the scope)
//   Held  nobody reads but the test, through fill() and drain()
#pragma once

#include <csignal>
#include <mutex>
#include <string>
#include <thread>

namespace vxtest {

class NonBlockingPipe {
 public:
  enum class Reader { Slow, Gone, Held };

  NonBlockingPipe(int fd, Reader reader, int awayMs = 0, int paceMs = 0);
  // Restores the descriptor.
  ~NonBlockingPipe();
  NonBlockingPipe(const NonBlockingPipe&) = delete;
  NonBlockingPipe& operator=(const NonBlockingPipe&) = delete;

  // Held: writes filler bytes until the pipe takes no more; drain() gives
  // them back with the rest.
  void fill();
  // Held: everything the pipe holds now.
  std::string drain();
  // Restores the descriptor and gives everything that came through the
  // pipe, once the reader has read it all.
  std::string finish();

 private:
  void restore();
  int fd_;
  Reader reader_;
  int saved_ = -1;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  struct sigaction savedPipeSignal_ {};
  std::thread thread_;
  std::mutex lock_;
  std::string received_;  // Slow: guarded by lock_
};

}  // namespace vxtest
