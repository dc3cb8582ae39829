// What any C++ tool on the shared runtime pays to do the plan observer's
// job: a plain C++ program (libstdc++ and libsystemd, both shared) that
// connects to the session bus, subscribes to the plan notification, writes
// the same lines as the tool for a plan start (the same prefix, one write(2)
// per line, on standard error) and one line for a plan end, prints a dot on
// standard output for each wait of up to 4 s (unbuffered on a terminal), and
// stops at the first dot after it has been idle for 10 s since its start or
// the last plan end, as the tool does. The start-up and idle benches run it
// where they run the tool, so that the two compare like with like.
//
//   tool-cxx-subscriber
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kMatch =
    "type='signal',path='/org/vexbase/DistributedNotificationCenter',"
    "interface='org.vexbase.DistributedNotificationCenter',member='Notification',"
    "arg0='CorvPlanChangedNotification'";
constexpr double kIdleSeconds = 10.0;
constexpr double kSliceSeconds = 4.0;

double monotonicNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct State {
  std::string prefixTail;  // " PROGRAM[PID:TID] "
  std::string line;
  bool planInProgress = false;
  double idleDeadline = 0;
};

// One console line: local time to the millisecond, program, process and
// thread, the message; one write.
void writeLine(State& state, std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  std::size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03ld", now.tv_nsec / 1000000);
  std::string& line = state.line;
  line.assign(stamp);
  line += state.prefixTail;
  line += message;
  line += '\n';
  for (std::size_t at = 0; at < line.size();) {
    ssize_t w = write(STDERR_FILENO, line.data() + at, line.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    at += static_cast<std::size_t>(w);
  }
}

// The strings of the user-info entry under `key` ("as" in a variant), in order.
std::vector<std::string> stringsUnder(sd_bus_message* m, const char* key) {
  std::vector<std::string> values;
  if (sd_bus_message_rewind(m, true) < 0) return values;
  const char* name = nullptr;
  if (sd_bus_message_read(m, "s", &name) < 0 || sd_bus_message_skip(m, "as") < 0) return values;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return values;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* entryKey = nullptr;
    if (sd_bus_message_read(m, "s", &entryKey) < 0) break;
    if (std::strcmp(entryKey, key) == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
        const char* value = nullptr;
        while (sd_bus_message_read(m, "s", &value) > 0) values.emplace_back(value);
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else if (sd_bus_message_skip(m, "v") < 0) {
      break;
    }
    sd_bus_message_exit_container(m);
  }
  return values;
}

int onNotification(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& state = *static_cast<State*>(data);
  const char* name = nullptr;
  if (sd_bus_message_read(m, "s", &name) < 0) return 0;
  std::string object;
  if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
    const char* value = nullptr;
    if (sd_bus_message_read(m, "s", &value) > 0) object = value;
    sd_bus_message_exit_container(m);
  }
  try {
    if (object == "CorvPlanPulling") {
      writeLine(state, "New Sync Plan Started");
      writeLine(state, "Following Clients are involved in this Sync:");
      for (const std::string& client : stringsUnder(m, "CorvPlanClientIdentifiers")) writeLine(state, "     " + client);
      writeLine(state, "(null)");
      writeLine(state, "Following Entities are being synced:");
      for (const std::string& entity : stringsUnder(m, "CorvPlanEntityNames")) writeLine(state, "    " + entity);
    }
    if (object == "CorvPlanEnded") {
      writeLine(state, "Sync Plan Ended");
      state.idleDeadline = monotonicNow() + kIdleSeconds;
      state.planInProgress = false;
    } else {
      state.planInProgress = true;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tool-cxx-subscriber: %s\n", e.what());
  }
  return 0;
}

}  // namespace

int main(int, char** argv) {
  State state;
  const char* program = std::strrchr(argv[0], '/');
  state.prefixTail = " " + std::string(program != nullptr ? program + 1 : argv[0]) + "[" +
                     std::to_string(getpid()) + ":" + std::to_string(syscall(SYS_gettid)) + "] ";
  if (isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IONBF, 0);

  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    std::fprintf(stderr, "tool-cxx-subscriber: no session bus: %s\n", std::strerror(-r));
    return 1;
  }
  r = sd_bus_add_match(bus, nullptr, kMatch, onNotification, &state);
  if (r < 0) {
    std::fprintf(stderr, "tool-cxx-subscriber: add match: %s\n", std::strerror(-r));
    return 1;
  }
  state.idleDeadline = monotonicNow() + kIdleSeconds;
  for (;;) {
    if (!state.planInProgress && monotonicNow() > state.idleDeadline) break;
    std::fputc('.', stdout);
    const double sliceEnd = monotonicNow() + kSliceSeconds;
    for (double now = monotonicNow(); now < sliceEnd; now = monotonicNow()) {
      r = sd_bus_process(bus, nullptr);
      if (r < 0) return 1;
      if (r > 0) continue;
      r = sd_bus_wait(bus, static_cast<uint64_t>((sliceEnd - now) * 1e6) + 1);
      if (r < 0 && r != -EINTR) return 1;
    }
  }
  std::fputc('\n', stdout);
  sd_bus_flush_close_unref(bus);
  return 0;
}
