// Telling the service manager, on real unix datagram sockets that the test
// binds where NOTIFY_SOCKET points.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "vexbase/VxServiceManager.h"
#include "vxtest/NotifySocket.h"
#include "vxtest/Paths.h"

namespace {

using vxtest::NotifySocket;

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = vxtest::makeTempDir("notify"); }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(ServiceManagerTest, SendsTheStateAsOneDatagramToAPathOrAnAbstractName) {
  const std::string names[] = {folder_ + "/notify", "@vxtest-notify-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    char address[256];
    EXPECT_GT(VxNotifyServiceManager("READY=1", address, sizeof address), 0);
    EXPECT_EQ(std::string(address), name);
    EXPECT_EQ(manager.next(), "READY=1");
    EXPECT_GT(VxNotifyServiceManager("STATUS=two\nREADY=1", nullptr, 0), 0);
    EXPECT_EQ(manager.next(), "STATUS=two\nREADY=1");
  }
}

struct AddressRow {
  const char* name;  // NOTIFY_SOCKET, null for unset; "FOLDER" stands for the test's folder
  int result;
};

// Nothing to tell without a service manager; an address of another kind or
// one nobody listens on is said, never waited for.
TEST_F(ServiceManagerTest, AnswersForEveryKindOfAddress) {
  const AddressRow rows[] = {
      {nullptr, 0},
      {"", 0},
      {"relative/notify", -EAFNOSUPPORT},
      {"vsock:2:1234", -EAFNOSUPPORT},
      {"@", -EINVAL},
      {"FOLDER/absent", -ENOENT},
      {"FOLDER", -ECONNREFUSED},
  };
  for (const AddressRow& row : rows) {
    std::string name = row.name == nullptr ? "" : row.name;
    if (name.rfind("FOLDER", 0) == 0) name = folder_ + name.substr(6);
    SCOPED_TRACE(row.name == nullptr ? "unset" : name);
    if (row.name == nullptr) {
      unsetenv("NOTIFY_SOCKET");
    } else {
      setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    EXPECT_EQ(VxNotifyServiceManager("READY=1", nullptr, 0), row.result);
  }
  // A path longer than a socket address holds.
  setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
  EXPECT_EQ(VxNotifyServiceManager("READY=1", nullptr, 0), -EINVAL);
}

// A service manager that reads nothing holds the caller about a second,
// not for ever.
TEST_F(ServiceManagerTest, ASocketThatStaysFullIsGivenUpAfterAboutASecond) {
  const std::string name = folder_ + "/full";
  NotifySocket manager(name);
  ASSERT_TRUE(manager.bound());
  manager.fill();
  setenv("NOTIFY_SOCKET", name.c_str(), 1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(VxNotifyServiceManager("READY=1", nullptr, 0), -EAGAIN);
  const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(held, 0.9);
  EXPECT_LT(held, 2.0);
}

}  // namespace
