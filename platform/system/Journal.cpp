// The journal's native protocol, as its socket takes it: an entry is one
// datagram of fields; one that a datagram cannot hold travels as a sealed
// memory file whose descriptor the datagram carries.
#include "system/Journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vx::system {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

int sendOnce(int fd, msghdr* message) {
  for (;;) {
    if (::sendmsg(fd, message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The entry in a sealed memory file, its descriptor sent alone: the
// journal reads the file whole, however long.
int sendAsMemoryFile(int fd, std::string_view entry) {
  const int file = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return errno;
  int error = 0;
  for (std::size_t written = 0; written < entry.size() && error == 0;) {
    const ssize_t n = ::write(file, entry.data() + written, entry.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    } else if (n == 0) {
      error = EIO;
    }
  }
  // Sealed, so the journal may map it and trust that it no longer changes.
  if (error == 0 && ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = errno;
  }
  if (error == 0) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof(int));
    error = sendOnce(fd, &message);
  }
  ::close(file);
  return error;
}

bool parseDecimal(const char*& text, unsigned long long* value) {
  if (*text < '0' || *text > '9') return false;
  unsigned long long result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const unsigned digit = static_cast<unsigned>(*text - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

}  // namespace

void appendJournalField(std::string& entry, std::string_view key, std::string_view value) {
  entry.append(key);
  if (value.find('\n') == std::string_view::npos) {
    entry.push_back('=');
    entry.append(value);
  } else {
    entry.push_back('\n');
    const uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) entry.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    entry.append(value);
  }
  entry.push_back('\n');
}

bool isJournalFieldName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '_') return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

int sendJournalEntry(int fd, std::string_view entry) {
  iovec piece{const_cast<char*>(entry.data()), entry.size()};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  const int error = sendOnce(fd, &message);
  // Larger than the socket's buffer lets a datagram be (ENOBUFS where the
  // kernel could not get the memory for one that large).
  if (error == EMSGSIZE || (error == ENOBUFS && entry.size() > 4096)) return sendAsMemoryFile(fd, entry);
  return error;
}

int connectJournal(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path, length);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Connected, so that poll tells when the journal's queue has room again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1)) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

const char* journalSocketPath() {
  const char* value = std::getenv("MURRIN_JOURNAL_SOCKET");
  return (value != nullptr && *value != '\0') ? value : kJournalSocket;
}

bool journalStreamNames(const char* value, dev_t device, ino_t inode) {
  if (value == nullptr) return false;
  unsigned long long namedDevice = 0;
  unsigned long long namedInode = 0;
  const char* text = value;
  if (!parseDecimal(text, &namedDevice) || *text++ != ':' || !parseDecimal(text, &namedInode) || *text != '\0') {
    return false;
  }
  return namedDevice == static_cast<unsigned long long>(device) && namedInode == static_cast<unsigned long long>(inode);
}

}  // namespace vx::system
