// The bus's own delivery capacity, live: an sd-bus subscriber to the plan
// notification that only counts. It writes "ready" once subscribed and, on
// SIGTERM, "count N" (the notifications seen), then exits.
//
//   tool-min-subscriber
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kMatch =
    "type='signal',path='/org/vexbase/DistributedNotificationCenter',"
    "interface='org.vexbase.DistributedNotificationCenter',member='Notification',"
    "arg0='CorvPlanChangedNotification'";

std::atomic<uint64_t> seen{0};

// Async-signal-safe: formats by hand and writes once.
void onTerm(int) {
  char text[40] = "count ";
  char digits[24];
  int n = 0;
  uint64_t v = seen.load(std::memory_order_relaxed);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int at = 6;
  while (n > 0) text[at++] = digits[--n];
  text[at++] = '\n';
  [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, text, static_cast<size_t>(at));
  _exit(0);
}

int onSignal(sd_bus_message*, void*, sd_bus_error*) {
  seen.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main() {
  struct sigaction action{};
  action.sa_handler = onTerm;
  sigaction(SIGTERM, &action, nullptr);

  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    std::fprintf(stderr, "tool-min-subscriber: no session bus: %s\n", std::strerror(-r));
    return 1;
  }
  r = sd_bus_add_match(bus, nullptr, kMatch, onSignal, nullptr);
  if (r < 0) {
    std::fprintf(stderr, "tool-min-subscriber: add match: %s\n", std::strerror(-r));
    return 1;
  }
  [[maybe_unused]] ssize_t w = write(STDOUT_FILENO, "ready\n", 6);
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) return 1;
  }
}
