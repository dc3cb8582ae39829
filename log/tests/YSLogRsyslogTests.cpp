// End to end: a message from YSL_LogVx through a real rsyslogd into its file.

#include <gtest/gtest.h>

#include <string>

#include "YSLog.h"
#include "vexbase/Vexbase.h"
#include "vxtest/LogReceivers.h"

namespace {

// Covers what the receivers in the other tests cannot: that a real daemon accepts the message's
// framing and keeps its UTF-8 bytes.
TEST(YSLogRsyslog, DaemonWritesTheMessageIntact) {
  if (vxtest::RsyslogDaemon::executable().empty()) GTEST_SKIP() << "rsyslogd is not installed";
  vxtest::RsyslogDaemon daemon;
  // Points at a path with no socket, so that the message falls back to the syslog socket set next.
  vxtest::ScopedEnvironment journal("MURRIN_JOURNAL_SOCKET", daemon.socketPath() + ".absent");
  vxtest::ScopedEnvironment syslog("MURRIN_SYSLOG_SOCKET", daemon.socketPath());
  vx::AutoreleasePoolScope pool;

  // The process id sets this run's line apart from other output.
  const std::string marker = "ysl-rsyslog-" + std::to_string(vxtest::processId());
  YSL_LogVx(VXSTR("%s: 100%% sure, Grüße %@ \xF0\x9F\x98\x80"), marker.c_str(), VXSTR("日本語"));

  const std::string expected = vxtest::programName() + "[" + std::to_string(vxtest::processId()) + "]: " + marker +
                               ": 100% sure, Grüße 日本語 \xF0\x9F\x98\x80\n";
  const std::string output = daemon.waitForOutput(expected);
  EXPECT_NE(output.find(expected), std::string::npos) << "rsyslogd wrote:\n" << output;
}

}  // namespace
