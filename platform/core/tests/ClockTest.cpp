// The platform clock, the driven clock of the tests, and dates on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

#include "core/Clock.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxString.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/Faults.h"
#include "vxtest/LiveObjects.h"

namespace {

// Tests the conversion of deadlines to poll timeouts, the waiting of the real clock, the driven
// clock that replaces it, and dates measured on either. Deadlines are absolute seconds on the
// clock in use; a DrivenClock installs itself as that clock for its scope, so time moves only by
// advance or by a wait. Its wait reports ready descriptors first, then runs actions already due,
// and otherwise moves to the next action or the deadline, whichever is earlier. The real clock is
// tested with pipes, a signal and injected poll failures.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  // The byte keeps the read end readable until somebody reads it; polling does not consume it.
  void put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  pollfd readable() const { return pollfd{fds[0], POLLIN, 0}; }
};

}  // namespace

TEST(PollTimeout, MillisecondsRoundedUpNeverNegativeInfiniteAsMinusOne) {
  struct Row {
    const char* what;
    double deadline;
    double now;
    int expected;
  };
  // Rounding up keeps a wait from ending early: 0.1 ms left becomes 1, not 0. Doubles near 1000
  // give a difference only close to 0.002, which must still come out as 2 and not 3, while a
  // single nanosecond must count as 1, so any tolerance has to be smaller than that. NaN gives 0
  // and not an endless wait, and 1e12 s is capped at INT_MAX.
  const Row rows[] = {
      {"now", 10.0, 10.0, 0},
      {"past", 4.0, 5.0, 0},
      {"long past", -INFINITY, 5.0, 0},
      {"not a number", NAN, 5.0, 0},
      {"infinite", INFINITY, 5.0, -1},
      {"sub-millisecond", 10.0001, 10.0, 1},
      {"one nanosecond", 10.000000001, 10.0, 1},
      {"exactly 1 ms", 10.001, 10.0, 1},
      {"1.5 ms", 10.0015, 10.0, 2},
      {"2 ms with rounding error", 1000.002, 1000.0, 2},
      {"4 s", 1004.0, 1000.0, 4000},
      {"just under INT_MAX ms", 2147483.0, 0.0, 2147483000},
      {"beyond INT_MAX ms", 1e12, 0.0, INT_MAX},
  };
  for (const Row& row : rows) EXPECT_EQ(vx::pollTimeoutMs(row.deadline, row.now), row.expected) << row.what;
}

TEST(RealClock, IsMonotonicAndWaitReturnsReadyDescriptorsOrThePassedDeadline) {
  vx::Clock& real = vx::clock();
  double first = real.now();
  // Not strictly less: two readings in a row may be the same.
  EXPECT_LE(first, real.now());

  Pipe pipe;
  pollfd fd = pipe.readable();
  // The deadline has already passed, so the wait only looks at the descriptor and returns 0 for
  // nothing ready.
  EXPECT_EQ(real.wait(&fd, 1, real.now() - 1), 0);
  EXPECT_EQ(fd.revents, 0);
  pipe.put();
  // With no deadline, only the byte written just before can end this wait.
  EXPECT_EQ(real.wait(&fd, 1, INFINITY), 1);
  EXPECT_EQ(fd.revents, POLLIN);
}

namespace {
// Written by the handler and read by the test's loop on another thread, hence atomic.
std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen.fetch_add(1); }

// The system call the thread is blocked in, from /proc (-1 if unknown).
long blockedSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  // Stays -1 when the file cannot be opened or read. For a running thread the file holds a word
  // instead of a number; the failed extraction then stores 0, so a thread asking about itself does
  // not get -1.
  long number = -1;
  in >> number;
  return number;
}
bool inPoll(pid_t tid) {
  long number = blockedSyscall(tid);
  // The C library may enter the kernel through either call.
  return number == SYS_poll || number == SYS_ppoll;
}
}  // namespace

TEST(RealClock, WaitRetriesWhenASignalInterruptsIt) {
  struct sigaction action {};
  action.sa_handler = countSignal;  // no SA_RESTART: poll fails with EINTR
  struct sigaction previous {};
  // The test watches the waiting thread through /proc; without it, skip.
  if (blockedSyscall(static_cast<pid_t>(syscall(SYS_gettid))) < 0) GTEST_SKIP() << "no /proc/self/task/*/syscall";
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Pipe pipe;
  // 0 means the thread has not started yet; no thread has that id. It is the kernel's id, which
  // names the directory under /proc, and not the pthread handle.
  std::atomic<pid_t> waiterTid{0};
  // A value that wait is not expected to give. It needs no atomic, being read only after the join.
  int result = -2;
  std::thread waiter([&] {
    waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
    pollfd fd = pipe.readable();
    result = vx::clock().wait(&fd, 1, INFINITY);
  });
  while (waiterTid == 0) sched_yield();
  while (!inPoll(waiterTid)) sched_yield();
  // Sent only once the thread is seen in poll: a signal arriving earlier would run the handler
  // without interrupting anything.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  while (signalsSeen == 0) sched_yield();
  // Back in poll after the interruption: the wait did not give up.
  while (!inPoll(waiterTid)) sched_yield();
  pipe.put();
  waiter.join();
  EXPECT_EQ(result, 1);
  // Puts the earlier handler back for the tests that follow.
  sigaction(SIGUSR1, &previous, nullptr);
}

// A poll short of memory (ENOMEM, or EAGAIN as poll also says it) is waited
// out within the deadline; any other failure is the caller's.
TEST(RealClock, WaitLooksAgainAfterAPollShortOfMemoryAndPassesOtherFailuresOn) {
  struct Row {
    const char* what;
    int error;
    int times;        // failed polls before the real one (-1: every one)
    bool ready;       // the descriptor is readable
    int expected;     // what wait gives
    int errorAfter;   // errno when it gives -1
  };
  const Row rows[] = {
      {"one ENOMEM, then ready", ENOMEM, 1, true, 1, 0},
      {"three EAGAIN, then ready", EAGAIN, 3, true, 1, 0},
      {"ENOMEM until the deadline", ENOMEM, -1, false, 0, 0},
      {"EAGAIN until the deadline", EAGAIN, -1, true, 0, 0},
      {"EBADF", EBADF, 1, true, -1, EBADF},
      {"EINVAL", EINVAL, 1, true, -1, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vx::faults::Scope faults;
    Pipe pipe;
    if (row.ready) pipe.put();
    pollfd fd = pipe.readable();
    vx::faults::arm(vx::faults::Point::Poll, static_cast<uint32_t>(row.error), row.times);
    vx::Clock& real = vx::clock();
    // Rows whose every poll fails have to run into their deadline, so it is short; the others get
    // 30 s, so that a slow machine does not turn an expected 1 into 0.
    const double deadline = real.now() + (row.times < 0 ? 0.05 : 30.0);
    errno = 0;
    const int result = real.wait(&fd, 1, deadline);
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    EXPECT_EQ(result, row.expected);
    if (row.expected < 0) {
      EXPECT_EQ(error, row.errorAfter);
    } else if (row.expected == 0) {
      // Giving 0 is right only once the deadline is reached. This holds even for the row with a
      // readable descriptor, as no poll ever got to report it.
      EXPECT_GE(real.now(), deadline);
    } else {
      // Counts the failed polls plus the one that succeeded: three EAGAIN make 4 passes.
      EXPECT_EQ(vx::faults::passes(vx::faults::Point::Poll), static_cast<uint64_t>(row.times) + 1);
    }
  }
}

TEST(DrivenClock, InstallsItselfAndRestoresTheClockBefore) {
  vx::Clock* before = &vx::clock();
  {
    vx::DrivenClock driven(500.0);
    EXPECT_NE(&vx::clock(), before);
    EXPECT_EQ(vx::clock().now(), 500.0);
    driven.advance(2.5);
    EXPECT_EQ(vx::clock().now(), 502.5);
    EXPECT_EQ(driven.now(), 502.5);
  }
  EXPECT_EQ(&vx::clock(), before);
}

TEST(DrivenClock, EachWaitMovesToTheNextActionOrDeadlineAndRunsWhatIsDue) {
  vx::DrivenClock driven;  // starts at 1000
  std::string ran;
  driven.schedule(1005, [&] { ran += "x@" + std::to_string(int(driven.now())) + " "; });
  // Due before the action scheduled above it, so it runs first. The next one falls due at 1002 as
  // well, and equal times run in the order of scheduling.
  driven.schedule(1002, [&] { ran += "y "; });
  driven.scheduleAfter(2, [&] {
    ran += "z ";
    // Due at once, but it waits for the next wait.
    driven.schedule(driven.now(), [&] { ran += "late "; });
  });

  struct Step {
    double deadline;
    double nowAfter;
    const char* ranAfter;
  };
  // The first wait moves to 1002 and runs both actions due there. The second finds "late" already
  // due and runs it without moving time, the third stops at 1005, and the fourth finds nothing
  // left and goes to the deadline.
  const Step steps[] = {
      {1010, 1002, "y z "},
      {1010, 1002, "y z late "},
      {1010, 1005, "y z late x@1005 "},
      {1010, 1010, "y z late x@1005 "},
      {1003, 1010, "y z late x@1005 "},  // a past deadline never moves time back
  };
  int waits = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(vx::clock().wait(nullptr, 0, step.deadline), 0);
    ++waits;
    EXPECT_EQ(driven.now(), step.nowAfter) << "wait " << waits;
    EXPECT_EQ(ran, step.ranAfter) << "wait " << waits;
  }
  EXPECT_EQ(driven.waits(), waits);
}

TEST(DrivenClock, ActionsMadeDueByAdvanceRunAtTheNextWaitWithoutMovingTime) {
  vx::DrivenClock driven(0);
  std::string ran;
  driven.schedule(3, [&] { ran += "a "; });
  driven.schedule(1, [&] { ran += "b "; });
  driven.advance(5);
  EXPECT_EQ(ran, "");
  EXPECT_EQ(vx::clock().wait(nullptr, 0, 100), 0);
  // In order of due time, 1 before 3, not in the order of scheduling.
  EXPECT_EQ(ran, "b a ");
  EXPECT_EQ(driven.now(), 5);
}

TEST(DrivenClock, AnEndlessWaitWithNothingScheduledReturnsAtOnce) {
  vx::DrivenClock driven(7);
  // There is neither an action nor a deadline to move to, so the wait gives 0 and still counts as
  // one.
  EXPECT_EQ(vx::clock().wait(nullptr, 0, INFINITY), 0);
  EXPECT_EQ(driven.now(), 7);
  EXPECT_EQ(driven.waits(), 1);
}

TEST(DrivenClock, ReadyDescriptorsAreReportedBeforeTimeMoves) {
  vx::DrivenClock driven(0);
  std::string ran;
  driven.schedule(1, [&] { ran += "a "; });
  Pipe pipe;
  pipe.put();
  pollfd fd = pipe.readable();
  // The ready descriptor ends the wait before the action at 1 is considered: time stays at 0 and
  // nothing runs.
  EXPECT_EQ(vx::clock().wait(&fd, 1, 10), 1);
  EXPECT_EQ(fd.revents, POLLIN);
  EXPECT_EQ(driven.now(), 0);
  EXPECT_EQ(ran, "");

  char byte;
  ASSERT_EQ(read(pipe.fds[0], &byte, 1), 1);
  // Cleared so that the POLLIN of the first wait cannot pass for a result of the second.
  fd.revents = 0;
  EXPECT_EQ(vx::clock().wait(&fd, 1, 10), 0);
  EXPECT_EQ(fd.revents, 0);
  // Stopped at the action's time, not at the deadline of 10.
  EXPECT_EQ(driven.now(), 1);
  EXPECT_EQ(ran, "a ");
}

TEST(VxDate, IntervalsFollowTheDrivenClock) {
  vxtest::LiveObjectCheck live;
  vx::DrivenClock driven(1000);
  vx::AutoreleasePoolScope pool;
  VxDate* date = VxDate::dateWithTimeIntervalSinceNow(10);
  RefPtr<VxDate> now = adopt(VxDate::alloc()->init());
  EXPECT_EQ(date->clockTime(), 1010);
  EXPECT_EQ(now->clockTime(), 1000);
  struct Row {
    double advance;
    double remaining;
  };
  // The advances add up while the date stays at 1010: the clock reads 1000, 1004, 1010 and 1011.5,
  // and a date gone by gives a negative interval. These values are exact in binary, so plain
  // equality works.
  for (const Row& row : {Row{0, 10}, Row{4, 6}, Row{6, 0}, Row{1.5, -1.5}}) {
    driven.advance(row.advance);
    EXPECT_EQ(date->timeIntervalSinceNow(), row.remaining);
  }
  EXPECT_STREQ(date->description()->UTF8String(), "1010.000 s on the platform clock");
}

TEST(VxDate, RealDatesAreOnTheMonotonicClock) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxDate> date = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(3600));
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  double monotonic = ts.tv_sec + ts.tv_nsec / 1e9;
  // The wide tolerance allows for a slow machine and still tells the clocks apart: a date counted
  // from the Unix epoch would be decades away.
  EXPECT_NEAR(date->clockTime(), monotonic + 3600, 60);
  EXPECT_GT(date->timeIntervalSinceNow(), 3500);
}
