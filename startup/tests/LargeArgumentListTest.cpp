// The largest argument list that Linux accepts reaches the body whole, with
// the chain running on a thread whose stack could not hold the conversion's
// arrays for that many arguments.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vxtest/Paths.h"

extern char** environ;

namespace {

// Spawns the child with `count` arguments "x" after its name; the exit
// status, or -errno when execve refused the list.
int spawnChild(size_t count, const char* mode) {
  static const std::string program = vxtest::buildDir() + "/tests/startup_large_argument_list_child";
  static char name[] = "startup_large_argument_list_child";
  static char x[] = "x";
  std::vector<char*> argv(count + 2, x);
  argv[0] = name;
  argv[count + 1] = nullptr;

  // The same environment in both modes (equal length values), so the probed
  // count still fits in the real run.
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("STARTUP_CHILD_MODE=", 0) != 0) variables.emplace_back(*e);
  }
  variables.push_back(std::string("STARTUP_CHILD_MODE=") + mode);
  // The chain's log goes nowhere.
  variables.push_back("MURRIN_JOURNAL_SOCKET=/nonexistent/journal");
  variables.push_back("MURRIN_SYSLOG_SOCKET=/nonexistent/syslog");
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return -rc;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(LargeArgumentList, ReachesTheBodyWhole) {
  ASSERT_TRUE(vxtest::built(vxtest::libDir() + "/libCorvane.so"));
  // Grow until execve says E2BIG, then close in on the largest count it takes.
  size_t accepted = 0;
  size_t refused = 1024;
  for (;;) {
    int status = spawnChild(refused, "probe");
    if (status == -E2BIG) break;
    ASSERT_EQ(status, 0) << "probe with " << refused;
    accepted = refused;
    refused *= 2;
    ASSERT_LT(refused, size_t{1} << 28) << "execve never refused";
  }
  while (refused - accepted > 1) {
    size_t middle = accepted + (refused - accepted) / 2;
    int status = spawnChild(middle, "probe");
    if (status == -E2BIG) {
      refused = middle;
    } else {
      ASSERT_EQ(status, 0) << "probe with " << middle;
      accepted = middle;
    }
  }
  ASSERT_GT(accepted, 1024u);
  RecordProperty("arguments", std::to_string(accepted));
  EXPECT_EQ(spawnChild(accepted, "check"), 0) << accepted << " arguments";
}

}  // namespace
