// Murrin: one datagram per message, to the journal's native socket, else to
// the classic syslog socket, else (no log daemon there, or none reading) one
// line on standard error in the console log's form. The sends never block:
// the sockets are non-blocking, so a stuck log daemon never holds the
// caller. The fallback writes to standard error through the console log's
// writer: a full standard error is waited for, a lost line counted.

#include "murrin/murrin.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/ThreadState.h"
#include "services/murrin/MurrinInternal.h"
#include "core/ConsoleLine.h"
#include "system/Journal.h"
#include "text/LogLine.h"
#include "text/Unicode.h"
#include "vexbase/Arguments.h"

struct murrin_client {
  std::string ident;     // empty: the program name
  std::string facility;  // empty: no MURRIN_FACILITY field
  int fd = -1;
};

struct murrin_message {
  uint32_t type = 0;
};

namespace murrin {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kSyslogSocket = "/dev/log";

std::atomic<int> lastRoute{MURRIN_ROUTE_NONE};

const char* socketPath(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

// 0 when sent, else the errno of the failure.
int sendTo(int fd, const char* path, std::string_view datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t pathLength = std::strlen(path);
  if (pathLength >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path, pathLength);
  ssize_t sent;
  do {
    sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLength + 1));
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? errno : 0;
}

// Sends the datagram that `build` makes for the first `cut` bytes of the
// message; a datagram too large for the socket is retried with half the cut.
template <typename Build>
int sendCut(int fd, const char* path, std::string_view message, Build build) {
  std::size_t cut = utf8Prefix(message, kMaxMessageBytes);
  for (;;) {
    int error = sendTo(fd, path, build(message.substr(0, cut)));
    if (error != EMSGSIZE) return error;
    if (cut == 0) return error;
    cut = utf8Prefix(message, cut / 2);
  }
}

// The message as one console log line on standard error, waited for as the
// console log's are; false (and counted as lost) when the line could not be
// written whole.
bool writeToStandardError(std::string_view message) {
  const std::u16string text = vx::unicode::utf8ToUtf16Replacing(message);
  std::string line;
  vx::log::appendPrefix(line, vx::threadLogPrefix());
  const std::size_t prefixLength = line.size();
  vx::log::appendEscaped(line, text);
  line.push_back('\n');
  return vx::console::writeLine(line, prefixLength);
}

}  // namespace

std::size_t utf8Prefix(std::string_view text, std::size_t maximum) {
  if (text.size() <= maximum) return text.size();
  std::size_t cut = maximum;
  // Step back over continuation bytes to the start of the character that
  // would be split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string journalDatagram(std::string_view message, int level, std::string_view identifier,
                            std::string_view facility, long pid) {
  std::string datagram;
  datagram.reserve(message.size() + identifier.size() + facility.size() + 96);
  appendJournalField(datagram, "MESSAGE", message);
  appendJournalField(datagram, "PRIORITY", std::to_string(level));
  appendJournalField(datagram, "SYSLOG_IDENTIFIER", identifier);
  appendJournalField(datagram, "SYSLOG_PID", std::to_string(pid));
  if (!facility.empty()) appendJournalField(datagram, "MURRIN_FACILITY", facility);
  return datagram;
}

std::string syslogDatagram(std::string_view message, int level, std::string_view tag, long pid,
                           const struct tm& local) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = kMonths[(local.tm_mon >= 0 && local.tm_mon < 12) ? local.tm_mon : 0];
  char header[64];
  // Facility user (1 << 3) plus the severity; the day space-padded as %e.
  int length = std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", 8 + level, month, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
  std::string datagram(header, length > 0 ? static_cast<std::size_t>(length) : 0);
  datagram.append(tag);
  datagram.append("[").append(std::to_string(pid)).append("]: ");
  datagram.append(message);
  return datagram;
}

}  // namespace murrin

extern "C" {

murrin_client_t murrin_open(const char* ident, const char* facility, uint32_t options) {
  (void)options;
  auto* client = new (std::nothrow) murrin_client;
  if (client == nullptr) return nullptr;
  try {
    if (ident != nullptr) client->ident = ident;
    if (facility != nullptr) client->facility = facility;
  } catch (...) {
    delete client;
    return nullptr;
  }
  client->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return client;
}

murrin_msg_t murrin_new(uint32_t type) {
  auto* message = new (std::nothrow) murrin_message;
  if (message != nullptr) message->type = type;
  return message;
}

void murrin_log(murrin_client_t client, murrin_msg_t message, int level, const char* format, ...) {
  if (client == nullptr || message == nullptr || format == nullptr) return;

  // Formatted into a malloc block first; the lists are ended here on every
  // way out, as everywhere in the platform.
  int needed = -1;
  char* formatted = nullptr;
  va_list arguments;
  va_start(arguments, format);
  VX_ENDING_ARGUMENTS(arguments, {
    va_list again;
    va_copy(again, arguments);
    needed = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (needed >= 0) formatted = static_cast<char*>(std::malloc(static_cast<std::size_t>(needed) + 1));
    if (formatted != nullptr) std::vsnprintf(formatted, static_cast<std::size_t>(needed) + 1, format, arguments);
  });
  if (formatted == nullptr) return;

  // Exceptions (std::bad_alloc) must not cross this C interface: the message
  // is dropped instead.
  try {
    std::string_view text(formatted, static_cast<std::size_t>(needed));
    level = (level < 0) ? 0 : (level > 7 ? 7 : level);
    const long pid = static_cast<long>(::getpid());
    std::string identifier = client->ident.empty() ? std::string(program_invocation_short_name) : client->ident;

    // A client without a socket (none could be made: out of descriptors)
    // goes straight to standard error.
    int error = client->fd < 0 ? EBADF
                               : murrin::sendCut(client->fd,
                                                 murrin::socketPath("MURRIN_JOURNAL_SOCKET", murrin::kJournalSocket),
                                                 text, [&](std::string_view cut) {
                                                   return murrin::journalDatagram(cut, level, identifier,
                                                                                  client->facility, pid);
                                                 });
    int route = MURRIN_ROUTE_JOURNAL;
    if (error != 0 && client->fd >= 0) {
      time_t now = ::time(nullptr);
      struct tm local {};
      ::localtime_r(&now, &local);
      route = MURRIN_ROUTE_SYSLOG;
      error = murrin::sendCut(
          client->fd, murrin::socketPath("MURRIN_SYSLOG_SOCKET", murrin::kSyslogSocket), text,
          [&](std::string_view cut) { return murrin::syslogDatagram(cut, level, identifier, pid, local); });
    }
    // No daemon took it: standard error, the way syslog falls back to the
    // console, so that no report is lost for want of a log daemon.
    if (error != 0) {
      route = murrin::writeToStandardError(text) ? MURRIN_ROUTE_STDERR : MURRIN_ROUTE_NONE;
    }
    if (route != MURRIN_ROUTE_NONE) murrin::lastRoute.store(route, std::memory_order_relaxed);
  } catch (abi::__forced_unwind&) {
    std::free(formatted);
    throw;  // thread cancellation must unwind on
  } catch (...) {
  }
  std::free(formatted);
}

void murrin_free(murrin_msg_t message) { delete message; }

int murrin_last_route(void) { return murrin::lastRoute.load(std::memory_order_relaxed); }

void murrin_close(murrin_client_t client) {
  if (client == nullptr) return;
  if (client->fd >= 0) ::close(client->fd);
  delete client;
}

}  // extern "C"
