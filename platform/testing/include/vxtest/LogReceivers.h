// System log receivers and a private preferences folder for tests.
//
// A receiver binds a datagram socket in a fresh temporary folder and points
// the process's Murrin at it: JournalReceiver sets MURRIN_JOURNAL_SOCKET to
// its socket and MURRIN_SYSLOG_SOCKET to a path where no socket exists, so
// every message takes the journal form; SyslogReceiver does the reverse. The
// variables are restored and the folder removed when the receiver goes.
// One receiver at a time per process.
//
// Murrin's sends are synchronous: once a writer returns, its datagram is
// already queued, so pending() after the call sees exactly what it wrote.
// The kernel queues only a few datagrams per socket (net.unix.max_dgram_qlen,
// often 10); read them as they come. A datagram that carries a descriptor
// (an entry too large for a datagram, as the journal takes it) is read as
// the sealed file's contents.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vxtest {

// Sets an environment variable for the scope and restores the old value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A bound datagram socket in its own temporary folder.
class DatagramSink {
 public:
  explicit DatagramSink(const std::string& prefix);
  ~DatagramSink();
  DatagramSink(const DatagramSink&) = delete;
  DatagramSink& operator=(const DatagramSink&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& socketPath() const { return socketPath_; }
  // The next datagram, waiting up to timeoutMs; none when nothing came.
  std::optional<std::string> receiveRaw(int timeoutMs);
  // Every datagram already queued, without waiting.
  std::vector<std::string> pendingRaw();

 private:
  std::string folder_;
  std::string socketPath_;
  int fd_ = -1;
};

using JournalFields = std::map<std::string, std::string>;

// Decodes a journal native-protocol datagram: KEY=value lines and the binary
// form (KEY\n, 64-bit little-endian length, value, \n). Throws
// std::runtime_error for a datagram that is neither.
JournalFields decodeJournal(std::string_view datagram);

// An entry's fields in the order they came, a name as often as it came.
using JournalEntry = std::vector<std::pair<std::string, std::string>>;
JournalEntry decodeJournalEntry(std::string_view datagram);
// The values of `name` in `entry`, in order.
std::vector<std::string> valuesOf(const JournalEntry& entry, std::string_view name);

class JournalReceiver {
 public:
  JournalReceiver();
  const std::string& socketPath() const { return sink_.socketPath(); }
  const std::string& folder() const { return sink_.folder(); }
  std::optional<JournalFields> receive(int timeoutMs = 10000);
  std::vector<JournalFields> pending();
  // The next entry with every field as it came (repeated names kept).
  std::optional<JournalEntry> receiveEntry(int timeoutMs = 10000);

 private:
  DatagramSink sink_;
  ScopedEnvironment journal_;
  ScopedEnvironment syslog_;
};

// One message in syslog(3)'s local form "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE".
struct SyslogMessage {
  int priority = -1;
  std::string timestamp;  // "Mmm dd hh:mm:ss"
  std::string tag;
  long pid = -1;
  std::string message;
};

// Parses the local syslog form; none when the datagram does not have it.
std::optional<SyslogMessage> parseSyslog(std::string_view datagram);

class SyslogReceiver {
 public:
  SyslogReceiver();
  const std::string& socketPath() const { return sink_.socketPath(); }
  const std::string& folder() const { return sink_.folder(); }
  // Raw datagrams, so that a test can check the exact bytes.
  std::optional<std::string> receiveRaw(int timeoutMs = 10000) { return sink_.receiveRaw(timeoutMs); }
  std::optional<SyslogMessage> receive(int timeoutMs = 10000);
  std::vector<SyslogMessage> pending();

 private:
  DatagramSink sink_;
  ScopedEnvironment syslog_;
  ScopedEnvironment journal_;
};

// A temporary XDG_CONFIG_HOME for the scope, with preference files written
// into its vexbase/preferences folder.
class ConfigHome {
 public:
  ConfigHome();
  ~ConfigHome();
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  const std::string& path() const { return path_; }
  std::string preferencesFolder() const;
  // Writes `contents` as the file of `domain` (DOMAIN.json).
  void writeDomain(const std::string& domain, const std::string& contents) const;
  // Writes `contents` at `relative` under path(), making folders on the way.
  void writeFile(const std::string& relative, const std::string& contents) const;
  void removeDomain(const std::string& domain) const;

 private:
  std::string path_;
  ScopedEnvironment variable_;
};

// The process's program name (the executable's base name).
std::string programName();
// The process id, as the system log shows it.
long processId();

// A private rsyslogd: imuxsock on its own socket in a temporary folder (the
// system socket left alone, no kernel log), every message written to a file
// there as "TAG[PID]: MESSAGE". Started by the constructor, which returns once
// the socket exists; stopped by the destructor.
class RsyslogDaemon {
 public:
  // Where rsyslogd is, or empty when it is not installed.
  static std::string executable();
  RsyslogDaemon();
  ~RsyslogDaemon();
  RsyslogDaemon(const RsyslogDaemon&) = delete;
  RsyslogDaemon& operator=(const RsyslogDaemon&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  const std::string& outputPath() const { return outputPath_; }
  // The output once it holds `needle`, waiting up to timeoutMs; what there
  // is when the time runs out.
  std::string waitForOutput(const std::string& needle, int timeoutMs = 20000) const;

 private:
  std::string folder_;
  std::string socketPath_;
  std::string outputPath_;
  int pid_ = -1;
};

// Copies the running test program to FOLDER/bin/ (its libraries reached
// through FOLDER/test-lib and FOLDER/lib, links to the build's) and gives the
// copy's path, so that a test can run it with a main bundle of its own.
std::string copyThisProgram(const std::string& folder);

// Runs a program with the process's environment and waits for it; its exit
// status, or -1 when it could not start or did not exit normally.
int runProgram(const std::vector<std::string>& arguments);

}  // namespace vxtest
