// e2e_log_sink SOCKET FILE: a stand-in for the system log. Binds a Unix
// datagram socket at SOCKET and appends each datagram received to FILE as
// one line, control characters written as \xHH so that a datagram stays one
// line. Runs until killed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_log_sink SOCKET FILE\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "e2e_log_sink: socket path too long\n");
    return 2;
  }
  std::strcpy(address.sun_path, argv[1]);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::unlink(argv[1]);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "e2e_log_sink: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "a");
  if (out == nullptr) return 1;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::string line;
    for (ssize_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
      if (c < 0x20 || c == 0x7F || c == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        line += escaped;
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
}
