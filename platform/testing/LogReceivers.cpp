#include "vxtest/LogReceivers.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vxtest/Paths.h"

namespace vxtest {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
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
  if (socketPath_.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + socketPath_);
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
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

std::optional<std::string> DatagramSink::receiveRaw(int timeoutMs) {
  pollfd waiting{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return std::nullopt;
  std::string datagram(1024 * 1024, '\0');
  ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (got < 0) return std::nullopt;
  if (static_cast<std::size_t>(got) > datagram.size()) throw std::runtime_error("datagram larger than 1 MiB");
  datagram.resize(static_cast<std::size_t>(got));
  return datagram;
}

std::vector<std::string> DatagramSink::pendingRaw() {
  std::vector<std::string> all;
  while (auto datagram = receiveRaw(0)) all.push_back(std::move(*datagram));
  return all;
}

JournalFields decodeJournal(std::string_view datagram) {
  JournalFields fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    std::size_t end = datagram.find('\n', at);
    if (end == std::string_view::npos) throw std::runtime_error("journal field without line end");
    std::string_view line = datagram.substr(at, end - at);
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      fields[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
      at = end + 1;
      continue;
    }
    // Binary form: the key alone on its line, then the length and value.
    std::string key(line);
    at = end + 1;
    if (datagram.size() - at < 8) throw std::runtime_error("journal field " + key + " without length");
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(static_cast<unsigned char>(datagram[at + i])) << (8 * i);
    at += 8;
    if (datagram.size() - at < length + 1 || datagram[at + length] != '\n')
      throw std::runtime_error("journal field " + key + " has a bad length");
    fields[key] = std::string(datagram.substr(at, length));
    at += length + 1;
  }
  return fields;
}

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

std::optional<SyslogMessage> parseSyslog(std::string_view datagram) {
  SyslogMessage parsed;
  if (datagram.size() < 3 || datagram[0] != '<') return std::nullopt;
  std::size_t close = datagram.find('>');
  if (close == std::string_view::npos || close < 2 || close > 4) return std::nullopt;
  parsed.priority = std::atoi(std::string(datagram.substr(1, close - 1)).c_str());
  std::size_t at = close + 1;
  constexpr std::size_t kStampLength = 15;  // "Mmm dd hh:mm:ss"
  if (datagram.size() < at + kStampLength + 1 || datagram[at + kStampLength] != ' ') return std::nullopt;
  parsed.timestamp = std::string(datagram.substr(at, kStampLength));
  at += kStampLength + 1;
  std::size_t colon = datagram.find("]: ", at);
  if (colon == std::string_view::npos) return std::nullopt;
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

void ConfigHome::writeFile(const std::string& relative, const std::string& contents) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void ConfigHome::removeDomain(const std::string& domain) const {
  std::filesystem::remove(preferencesFolder() + "/" + domain + ".json");
}

std::string programName() { return program_invocation_short_name; }

}  // namespace vxtest
