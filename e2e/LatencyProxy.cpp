// e2e_latency_proxy LISTEN UPSTREAM SECONDS: a slow bus. Listens on the Unix
// socket LISTEN and relays each connection to the bus daemon's socket
// UPSTREAM: what a client sends goes on at once, what the daemon sends is
// handed to the client SECONDS after it was read, in order. Every round trip
// with the bus (authentication, Hello, AddMatch, a signal) thus takes SECONDS
// longer, as behind a loaded machine or a slow bridge. A daemon that closes
// its side closes the client's once what it sent before has been handed on.
// Runs until killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool addressOf(const char* path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address->sun_path) return false;
  std::strcpy(address->sun_path, path);
  return true;
}

struct Chunk {
  double due;
  std::string bytes;
};

// One client and its connection to the daemon.
struct Pair {
  int client = -1;
  int upstream = -1;
  std::string toUpstream;     // not yet taken by the daemon's socket
  std::deque<Chunk> toClient;  // read from the daemon, handed on when due
  std::string writing;        // due, not yet taken by the client's socket
  bool upstreamClosed = false;
  bool done = false;
};

void closePair(Pair& pair) {
  if (pair.client >= 0) ::close(pair.client);
  if (pair.upstream >= 0) ::close(pair.upstream);
  pair.client = pair.upstream = -1;
  pair.done = true;
}

// Writes what `buffer` holds as far as `fd` takes it; false on an error.
bool drain(int fd, std::string& buffer) {
  while (!buffer.empty()) {
    ssize_t n = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    if (n > 0) {
      buffer.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

// Reads what `fd` has; false at its end or on an error.
bool readSome(int fd, std::string* into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_latency_proxy LISTEN UPSTREAM SECONDS\n");
    return 2;
  }
  const double delay = std::strtod(argv[3], nullptr);
  sockaddr_un listenAddress{};
  sockaddr_un upstreamAddress{};
  if (!(delay >= 0) || !addressOf(argv[1], &listenAddress) || !addressOf(argv[2], &upstreamAddress)) {
    std::fprintf(stderr, "e2e_latency_proxy: bad arguments\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::unlink(argv[1]);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&listenAddress), sizeof listenAddress) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "e2e_latency_proxy: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }

  std::list<Pair> pairs;
  for (;;) {
    // Hand on what is due, and find the next time something will be.
    double next = INFINITY;
    const double t = now();
    for (Pair& pair : pairs) {
      while (!pair.toClient.empty() && pair.toClient.front().due <= t) {
        pair.writing += pair.toClient.front().bytes;
        pair.toClient.pop_front();
      }
      if (!drain(pair.client, pair.writing) || !drain(pair.upstream, pair.toUpstream)) closePair(pair);
      if (!pair.done && pair.upstreamClosed && pair.toClient.empty() && pair.writing.empty()) closePair(pair);
      if (!pair.done && !pair.toClient.empty()) next = std::min(next, pair.toClient.front().due);
    }
    pairs.remove_if([](const Pair& pair) { return pair.done; });

    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (Pair& pair : pairs) {
      fds.push_back({pair.client, static_cast<short>(POLLIN | (pair.writing.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({pair.upstreamClosed ? -1 : pair.upstream,
                     static_cast<short>(POLLIN | (pair.toUpstream.empty() ? 0 : POLLOUT)), 0});
    }
    int timeout = -1;
    if (next != INFINITY) timeout = static_cast<int>(std::ceil(std::max(0.0, next - now()) * 1000.0));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;

    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) {
        int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connected while still blocking, so that the daemon's socket is
        // there to relay to; then non-blocking like the client's.
        if (upstream >= 0 &&
            ::connect(upstream, reinterpret_cast<sockaddr*>(&upstreamAddress), sizeof upstreamAddress) == 0) {
          ::fcntl(upstream, F_SETFL, ::fcntl(upstream, F_GETFL) | O_NONBLOCK);
          Pair& pair = pairs.emplace_back();
          pair.client = client;
          pair.upstream = upstream;
        } else {
          if (upstream >= 0) ::close(upstream);
          ::close(client);
        }
      }
    }
    std::size_t index = 1;
    for (Pair& pair : pairs) {
      if (index >= fds.size()) break;  // accepted during this pass
      const pollfd& client = fds[index++];
      const pollfd& upstream = fds[index++];
      if (pair.done) continue;
      if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!readSome(pair.client, &pair.toUpstream)) {
          closePair(pair);
          continue;
        }
      }
      if (upstream.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string bytes;
        if (!readSome(pair.upstream, &bytes)) pair.upstreamClosed = true;
        if (!bytes.empty()) pair.toClient.push_back({now() + delay, std::move(bytes)});
      }
    }
  }
}
