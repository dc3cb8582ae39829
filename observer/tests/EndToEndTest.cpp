// The real tool, started by its launcher beside a private bus, hearing a plan
// that corvane-post sends from other processes. Real time: one run.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ObserverTestSupport.h"
#include "vxtest/NotifySocket.h"
#include "vxtest/Paths.h"
#include "vxtest/PrivateBus.h"

using namespace observertest;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

namespace {

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tool with its standard output on a terminal (so that each dot shows as
// it is printed), its standard error in a file, and its readiness told to
// the notification socket `notifyPath`.
class ToolProcess {
 public:
  ToolProcess(const std::string& program, const std::string& errPath, const std::string& notifyPath) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::string slaveName = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int slave = open(slaveName.c_str(), O_RDWR);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (slave < 0 || err < 0 || in < 0) _exit(126);
      dup2(in, 0);
      dup2(slave, 1);
      dup2(err, 2);
      close(master_);
      setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
      execl(program.c_str(), "plan-observer", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads the terminal until it holds `count` bytes or the tool closes it;
  // false after `seconds` without.
  bool readOutput(size_t count, double seconds) {
    auto giveUp = Clock::now() + std::chrono::duration<double>(seconds);
    while (out_.size() < count) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count());
      if (left <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, left) <= 0) continue;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return count == SIZE_MAX;  // EIO once the tool has closed it
      out_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads to the end, then reaps the tool; its exit code, or -1.
  int finish(double seconds) {
    readOutput(SIZE_MAX, seconds);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return out_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

TEST(ObserverEndToEnd, ReportsAPlanFromOtherProcessesAndStopsTenToFourteenSecondsAfterItsEnd) {
  const std::string bin = vxtest::buildDir() + "/bin/";
  const std::string tool = bin + "plan-observer";
  ASSERT_TRUE(std::filesystem::exists(tool));
  const std::string post = bin + "corvane-post";
  ASSERT_TRUE(std::filesystem::exists(post));
  const std::string dir = vxtest::makeTempDir("observer-e2e");
  const std::string errPath = dir + "/stderr";

  vxtest::NotifySocket manager(dir + "/notify");
  ASSERT_TRUE(manager.bound());
  ToolProcess observer(tool, errPath, dir + "/notify");
  ASSERT_TRUE(observer.started());
  // READY=1 once its match is on the bus: a post from then on is heard.
  ASSERT_TRUE(manager.waitReady(30.0)) << readFile(errPath);

  auto started = vxtest::runCaptured({post, "start", "--client", "A", "--client", "B", "--entity", "X"});
  ASSERT_EQ(started.exitCode, 0) << started.err;
  // Signals from two senders carry no order between them: the end goes out
  // once the start has been handled.
  auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (consoleMessages(readFile(errPath)).size() < 7 && Clock::now() < giveUp) usleep(20000);
  ASSERT_EQ(consoleMessages(readFile(errPath)).size(), 7u) << readFile(errPath);
  Clock::time_point endSent = Clock::now();
  auto ended = vxtest::runCaptured({post, "end"});
  ASSERT_EQ(ended.exitCode, 0) << ended.err;
  Clock::time_point endPosted = Clock::now();

  int exitCode = observer.finish(40.0);
  Clock::time_point exited = Clock::now();
  EXPECT_EQ(exitCode, 0);
  // The deadline lies 10 s after the end's arrival; the stop comes at the
  // first slice boundary past it (slices of 4 s), plus a generous second.
  EXPECT_GE(secondsBetween(endSent, exited), 10.0);
  EXPECT_LE(secondsBetween(endPosted, exited), 15.0);

  // The dots, then the one line break that ends them on a terminal (written
  // as LF; the terminal's output processing turns it into CR LF).
  const std::string& out = observer.output();
  ASSERT_GE(out.size(), 2u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << out;
  const std::string dots = out.substr(0, out.size() - 2);
  EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << out;
  EXPECT_GE(dots.size(), 3u);
  EXPECT_LE(dots.size(), 5u);

  const std::string err = readFile(errPath);
  EXPECT_THAT(consoleMessages(err),
              ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A", "     B",
                          "(null)", "Following Entities are being synced:", "    X", "Sync Plan Ended"))
      << err;
  EXPECT_NE(err.find(" plan-observer["), std::string::npos) << err;
  std::filesystem::remove_all(dir);
}

}  // namespace
