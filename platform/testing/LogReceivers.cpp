/*
 * Gives tests log destinations of their own: a datagram socket in a temporary folder, decoders for
 * the journal and syslog formats, and a real rsyslogd on a private configuration. Each receiver
 * points one environment variable at its own socket and the other at a path it never creates. The
 * sink reads raw datagrams and the receivers decode them; a timeout gives no value, while
 * malformed input throws. Further helpers set up a configuration folder and copy or run programs.
 * Destructors put the environment back and remove the folders.
 */
#include "vxtest/LogReceivers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vxtest/Paths.h"

namespace vxtest {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // saved_ stays empty when the variable was not set, so the destructor can tell that from a
  // variable set to an empty string and unset it again.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

DatagramSink::DatagramSink(const std::string& prefix) : folder_(makeTempDir(prefix)) {
  socketPath_ = folder_ + "/receiver.socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the closing zero: with Linux's 108 byte sun_path, a path of 107
  // characters fits and one of 108 throws.
  if (socketPath_.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + socketPath_);
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // A large receive buffer lets a burst of datagrams queue until the test reads them; the kernel
  // may grant less, and the result is not checked.
  int size = 4 * 1024 * 1024;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind failed for " + socketPath_);
  }
}

DatagramSink::~DatagramSink() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Waits for one datagram and gives its bytes, or the contents of the file whose descriptor came
// with it. A timeout of 0 only looks at what is queued, and a negative one waits without limit, as
// poll does.
std::optional<std::string> DatagramSink::receiveRaw(int timeoutMs) {
  pollfd waiting{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  std::string datagram(1024 * 1024, '\0');
  iovec piece{datagram.data(), datagram.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_TRUNC makes recvmsg return the datagram's full length even when the buffer was too small,
  // so the next check can reject an oversized one instead of passing on a cut one.
  // MSG_CMSG_CLOEXEC keeps a received descriptor out of programs started meanwhile.
  ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
  if (got < 0) return std::nullopt;
  if (static_cast<std::size_t>(got) > datagram.size()) throw std::runtime_error("datagram larger than 1 MiB");
  datagram.resize(static_cast<std::size_t>(got));
  // An entry too large for a datagram comes as a file whose descriptor an
  // empty datagram carries, as the journal takes it.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int file = -1;
    std::memcpy(&file, CMSG_DATA(header), sizeof file);
    if (!datagram.empty()) throw std::runtime_error("a descriptor with a datagram that is not empty");
    // F_GET_SEALS fails on a file that does not support seals, and the -1 counts as unsealed. All
    // three seals must be present: with only write and grow set, the masked value differs and
    // sealed is false.
    const int seals = ::fcntl(file, F_GET_SEALS);
    const bool sealed = seals >= 0 && (seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK)) ==
                                          (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
    char buffer[65536];
    off_t at = 0;
    for (;;) {
      // pread counts from its own offset, so the read starts at byte 0 wherever the sender left
      // the file position, which a passed descriptor shares.
      const ssize_t n = ::pread(file, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      datagram.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    ::close(file);
    // Thrown only after the file is closed, so a rejected entry leaves no descriptor open.
    if (!sealed) throw std::runtime_error("an entry's file that is not sealed");
  }
  return datagram;
}

// Takes what is queued now, oldest first, and stops at the first read that finds nothing; it does
// not wait for datagrams still on their way.
std::vector<std::string> DatagramSink::pendingRaw() {
  std::vector<std::string> all;
  while (auto datagram = receiveRaw(0)) all.push_back(std::move(*datagram));
  return all;
}

// Splits a datagram into fields in the order sent, keeping repeated names. A field is either
// NAME=value on one line or the binary form, which can carry line breaks in its value. An empty
// datagram gives an empty entry.
JournalEntry decodeJournalEntry(std::string_view datagram) {
  JournalEntry entry;
  std::size_t at = 0;
  while (at < datagram.size()) {
    std::size_t end = datagram.find('\n', at);
    if (end == std::string_view::npos) throw std::runtime_error("journal field without line end");
    std::string_view line = datagram.substr(at, end - at);
    // The first equals sign divides name from value, so A=b=c gives the name A and the value b=c.
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      entry.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
      at = end + 1;
      continue;
    }
    // Binary form: the key alone on its line, then the length and value.
    std::string key(line);
    at = end + 1;
    if (datagram.size() - at < 8) throw std::runtime_error("journal field " + key + " without length");
    uint64_t length = 0;
    // The length is little-endian whatever the host's byte order: bytes 5, 1 and six zeros give 5
    // + 256 = 261. The cast to unsigned char keeps bytes above 127 from being sign-extended into
    // the higher bits.
    for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(static_cast<unsigned char>(datagram[at + i])) << (8 * i);
    at += 8;
    if (datagram.size() - at < length + 1 || datagram[at + length] != '\n')
      throw std::runtime_error("journal field " + key + " has a bad length");
    entry.emplace_back(key, std::string(datagram.substr(at, length)));
    // Steps over the value and the line end that closes it: a 3 byte value moves on by 4, to the
    // start of the next field's name.
    at += length + 1;
  }
  return entry;
}

// The same fields by name; of a name given twice the last value stands.
JournalFields decodeJournal(std::string_view datagram) {
  JournalFields fields;
  for (auto& [key, value] : decodeJournalEntry(datagram)) fields[std::move(key)] = std::move(value);
  return fields;
}

// Gives every value of a repeated field in order, and an empty list when the field is absent. A
// comparison with a one-element list therefore also checks that the field came exactly once.
std::vector<std::string> valuesOf(const JournalEntry& entry, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : entry) {
    if (key == name) values.push_back(value);
  }
  return values;
}

std::optional<JournalEntry> JournalReceiver::receiveEntry(int timeoutMs) {
  auto datagram = sink_.receiveRaw(timeoutMs);
  if (!datagram) return std::nullopt;
  return decodeJournalEntry(*datagram);
}

// The journal variable names the socket that sink_ has already bound, and the syslog variable a
// path in the same folder where no socket is made.
JournalReceiver::JournalReceiver()
    : sink_("vxjournal"),
      journal_("MURRIN_JOURNAL_SOCKET", sink_.socketPath()),
      syslog_("MURRIN_SYSLOG_SOCKET", sink_.folder() + "/absent-syslog.socket") {}

std::optional<JournalFields> JournalReceiver::receive(int timeoutMs) {
  auto datagram = sink_.receiveRaw(timeoutMs);
  if (!datagram) return std::nullopt;
  return decodeJournal(*datagram);
}

std::vector<JournalFields> JournalReceiver::pending() {
  std::vector<JournalFields> all;
  for (const auto& datagram : sink_.pendingRaw()) all.push_back(decodeJournal(datagram));
  return all;
}

// Traced on "<14>Jan  2 03:04:05 tool[42]: hi": close is 3, the stamp fills 4 to 18, the space is
// at 19 and the tag starts at 20. The result is priority 14, tag "tool", pid 42 and message "hi".
// A datagram of another shape gives no value.
std::optional<SyslogMessage> parseSyslog(std::string_view datagram) {
  SyslogMessage parsed;
  if (datagram.size() < 3 || datagram[0] != '<') return std::nullopt;
  std::size_t close = datagram.find('>');
  // Between one and three characters may stand in the angle brackets, which puts the closing one
  // at index 2, 3 or 4.
  if (close == std::string_view::npos || close < 2 || close > 4) return std::nullopt;
  parsed.priority = std::atoi(std::string(datagram.substr(1, close - 1)).c_str());
  std::size_t at = close + 1;
  constexpr std::size_t kStampLength = 15;  // "Mmm dd hh:mm:ss"
  if (datagram.size() < at + kStampLength + 1 || datagram[at + kStampLength] != ' ') return std::nullopt;
  parsed.timestamp = std::string(datagram.substr(at, kStampLength));
  at += kStampLength + 1;
  // The first "]: " after the stamp ends the pid, so the message itself may contain the same
  // characters.
  std::size_t colon = datagram.find("]: ", at);
  if (colon == std::string_view::npos) return std::nullopt;
  // Searching backwards finds the bracket nearest the pid, so a tag may hold a bracket of its own:
  // "a[b][7]: x" gives the tag "a[b]" and pid 7.
  std::size_t open = datagram.rfind('[', colon);
  if (open == std::string_view::npos || open < at) return std::nullopt;
  parsed.tag = std::string(datagram.substr(at, open - at));
  std::string pid(datagram.substr(open + 1, colon - open - 1));
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  parsed.pid = std::atol(pid.c_str());
  parsed.message = std::string(datagram.substr(colon + 3));
  return parsed;
}

SyslogReceiver::SyslogReceiver()
    : sink_("vxsyslog"),
      syslog_("MURRIN_SYSLOG_SOCKET", sink_.socketPath()),
      journal_("MURRIN_JOURNAL_SOCKET", sink_.folder() + "/absent-journal.socket") {}

std::optional<SyslogMessage> SyslogReceiver::receive(int timeoutMs) {
  auto datagram = sink_.receiveRaw(timeoutMs);
  if (!datagram) return std::nullopt;
  auto parsed = parseSyslog(*datagram);
  // Throwing keeps a malformed datagram apart from a timeout, which returns no value.
  if (!parsed) throw std::runtime_error("not a syslog datagram: " + *datagram);
  return parsed;
}

std::vector<SyslogMessage> SyslogReceiver::pending() {
  std::vector<SyslogMessage> all;
  for (const auto& datagram : sink_.pendingRaw()) {
    auto parsed = parseSyslog(datagram);
    if (!parsed) throw std::runtime_error("not a syslog datagram: " + datagram);
    all.push_back(std::move(*parsed));
  }
  return all;
}

// path_ must be ready before variable_, which publishes it as XDG_CONFIG_HOME for the lifetime of
// the object.
ConfigHome::ConfigHome() : path_(makeTempDir("vxconfig")), variable_("XDG_CONFIG_HOME", path_) {
  std::filesystem::create_directories(preferencesFolder());
}

ConfigHome::~ConfigHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ConfigHome::preferencesFolder() const { return path_ + "/vexbase/preferences"; }

void ConfigHome::writeDomain(const std::string& domain, const std::string& contents) const {
  writeFile("vexbase/preferences/" + domain + ".json", contents);
}

// Creates missing parent folders and replaces what the file held. The bytes go out as given, so a
// test can write contents that are not valid JSON.
void ConfigHome::writeFile(const std::string& relative, const std::string& contents) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A failed open leaves the stream in a failed state too, so this one check covers opening as
  // well as writing.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void ConfigHome::removeDomain(const std::string& domain) const {
  // Removing a file that is not there is no error; other failures throw.
  std::filesystem::remove(preferencesFolder() + "/" + domain + ".json");
}

std::string programName() { return program_invocation_short_name; }

long processId() { return static_cast<long>(::getpid()); }


namespace {

void pause10ms() {
  timespec pause{0, 10 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// A file that cannot be opened reads as empty, so waitForOutput can poll before the log file
// exists.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// posix_spawn with the process's environment; stdout and stderr to `output`
// when given. The child's pid, or -1.
int spawn(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<char*> argv;
  // The pointers borrow from the caller's strings, which outlive the call; posix_spawn takes char*
  // but does not change them.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so stderr shares stdout's open file and offset and the two
    // streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // argv[0] is used as a path, without a search of PATH. The error comes back as the return value
  // rather than through errno.
  int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

}  // namespace

std::string RsyslogDaemon::executable() {
  for (const char* candidate : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd", "/usr/bin/rsyslogd"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

RsyslogDaemon::RsyslogDaemon() : folder_(makeTempDir("vxrsyslog")) {
  socketPath_ = folder_ + "/log.socket";
  outputPath_ = folder_ + "/messages.log";
  const std::string config = folder_ + "/rsyslog.conf";
  {
    // The enclosing block closes the stream, so the whole configuration is on disk before the
    // daemon starts.
    std::ofstream out(config);
    out << "global(workDirectory=\"" << folder_ << "\")\n"
        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
        << "input(type=\"imuxsock\" Socket=\"" << socketPath_ << "\")\n"
        << "template(name=\"vxtest\" type=\"string\" string=\"%syslogtag%%msg%\\n\")\n"
        << "action(type=\"omfile\" file=\"" << outputPath_ << "\" template=\"vxtest\")\n";
  }
  const std::string daemon = executable();
  if (daemon.empty()) throw std::runtime_error("rsyslogd is not installed");
  // With -n the daemon stays in the foreground, so pid_ is the daemon itself and not a parent that
  // exits at once. The pid file goes into the private folder, clear of a system-wide rsyslogd.
  pid_ = spawn({daemon, "-n", "-C", "-f", config, "-i", folder_ + "/rsyslogd.pid"}, folder_ + "/rsyslogd.out");
  if (pid_ < 0) throw std::runtime_error("cannot start " + daemon);
  // Ready once its socket exists; a daemon that gives up says why.
  for (int waited = 0; waited < 2000; ++waited) {
    struct stat status {};
    if (::stat(socketPath_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return;
    int exitStatus = 0;
    if (::waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused and must not be signalled later.
      pid_ = -1;
      throw std::runtime_error("rsyslogd ended early: " + readWholeFile(folder_ + "/rsyslogd.out"));
    }
    pause10ms();
  }
  throw std::runtime_error("rsyslogd made no socket: " + readWholeFile(folder_ + "/rsyslogd.out"));
}

RsyslogDaemon::~RsyslogDaemon() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting for the exit reaps the child and ensures the daemon has stopped writing before its
    // folder is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Returns the contents read last whether or not needle was found, so the caller must check; on a
// timeout they show what did arrive. The file is read at least once, even with a timeout of 0.
std::string RsyslogDaemon::waitForOutput(const std::string& needle, int timeoutMs) const {
  std::string contents;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    contents = readWholeFile(outputPath_);
    if (contents.find(needle) != std::string::npos) break;
    pause10ms();
  }
  return contents;
}

std::string copyThisProgram(const std::string& folder) {
  namespace fs = std::filesystem;
  // This link leads to the running binary whatever path or name it was started by.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::create_directories(fs::path(folder) / "bin");
  const fs::path copy = fs::path(folder) / "bin" / self.filename();
  // A real copy is needed: the loader resolves $ORIGIN from the real file, so a link would lead
  // back to the build tree's libraries.
  fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
  std::error_code ignored;
  // The libraries through the same run path as the original: the test build
  // of the platform in ../test-lib first, the rest in ../<libDir>.
  for (const std::string& relative : {std::string("test-lib"), libDir()}) {
    const fs::path libraries = fs::path(folder) / relative;
    fs::create_directories(libraries.parent_path());
    // The target is made absolute so that it holds from the new folder. A link left by an earlier
    // call into the same folder gives an error that is ignored, which lets the call be repeated.
    fs::create_directory_symlink(fs::canonical(self.parent_path() / ".." / relative), libraries, ignored);
  }
  return copy.string();
}

// Runs the program to its end and gives its exit status. A program that could not be started, or
// that a signal ended, gives -1.
int runProgram(const std::vector<std::string>& arguments) {
  int pid = spawn(arguments, {});
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vxtest
