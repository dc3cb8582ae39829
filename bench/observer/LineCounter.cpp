// Counts the lines on standard input that contain PATTERN (every line for an
// empty pattern). At the READY-th it writes the wall-clock time in
// nanoseconds to READY_FILE, at the DONE-th to DONE_FILE; it reads on until
// the end of its input, so the writer never blocks on it.
//
//   observer-line-counter PATTERN READY READY_FILE DONE DONE_FILE
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void stamp(const char* path) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  fclose(f);
  rename(tmp.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s PATTERN READY READY_FILE DONE DONE_FILE\n", argv[0]);
    return 2;
  }
  const std::string pattern = argv[1];
  const uint64_t ready = strtoull(argv[2], nullptr, 10);
  const uint64_t done = strtoull(argv[4], nullptr, 10);
  uint64_t count = 0;
  std::string partial;
  static char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const char* at = buffer;
    const char* end = buffer + n;
    while (at < end) {
      const char* nl = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
      if (nl == nullptr) {
        if (!pattern.empty()) partial.append(at, end);
        break;
      }
      bool hit = true;
      if (!pattern.empty()) {
        partial.append(at, nl);
        hit = partial.find(pattern) != std::string::npos;
        partial.clear();
      }
      at = nl + 1;
      if (!hit) continue;
      ++count;
      if (count == ready) stamp(argv[3]);
      if (count == done) stamp(argv[5]);
    }
  }
  return 0;
}
