// Reference subscribers for the observer bench, straight on sd-bus.
//
//   observer-ref-subscriber lines    writes what the plan observer writes for
//                                    each plan notification (seven lines for
//                                    a start with two clients and one entity,
//                                    one for an end), same prefix, one
//                                    write(2) per line, on standard output
//   observer-ref-subscriber count N  writes "ready" at the first notification
//                                    and "done" at the N-th, nothing else
#include <systemd/sd-bus.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns each plan notification into log lines, or in count mode marks just the first and the N-th.
// main picks the mode, builds the line prefix, subscribes and then pumps the bus until an error or
// a signal ends the process. sd-bus hands each message to onSignal with the State from main, and
// all output goes through writeLine. The match filters on the first body string, so onSignal reads
// the name only to step past it.
constexpr const char* match =
    "type='signal',path='/org/vexbase/DistributedNotificationCenter',"
    "interface='org.vexbase.DistributedNotificationCenter',member='Notification',"
    "arg0='CorvPlanChangedNotification'";

// Lives in main for as long as the bus loop runs, because the match keeps a pointer to it. line is
// a buffer reused by writeLine to spare an allocation per line.
struct State {
  bool lines = false;
  uint64_t target = 0;
  uint64_t seen = 0;
  std::string prefixTail;  // " PROGRAM[PID:TID] "
  std::string line;
};

void writeLine(State& state, std::string_view message) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Milliseconds are cut, not rounded, and padded to three digits: 45,678,901 ns becomes ".045",
  // placed right after the n characters strftime wrote.
  snprintf(stamp + n, sizeof stamp - n, ".%03ld", now.tv_nsec / 1000000);
  std::string& line = state.line;
  line.assign(stamp);
  line += state.prefixTail;
  line += message;
  line += '\n';
  // write may take only part of the line, so the rest is sent from where it stopped; an error
  // drops what remains of this line.
  for (size_t at = 0; at < line.size();) {
    ssize_t w = write(STDOUT_FILENO, line.data() + at, line.size() - at);
    if (w <= 0) return;
    at += static_cast<size_t>(w);
  }
}

void writeString(State& state, const char* indent, const char* value) {
  std::string message(indent);
  message += value;
  writeLine(state, message);
}

// Reads the strings of an "as" variant at the current position.
int readStrings(sd_bus_message* m, std::vector<const char*>* out) {
  // Enters the variant, then the array inside it, and leaves them in reverse order. The collected
  // pointers refer to memory owned by the message, so they must not be used once it is released.
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
  if (r < 0) return r;
  r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s");
  if (r < 0) return r;
  const char* s;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) out->push_back(s);
  if (r < 0) return r;
  sd_bus_message_exit_container(m);
  return sd_bus_message_exit_container(m);
}

int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  State& state = *static_cast<State*>(userdata);
  ++state.seen;
  // Count mode stops here without decoding the body, so it measures delivery alone. With a target
  // of 1 the same message writes both lines.
  if (!state.lines) {
    if (state.seen == 1) writeLine(state, "ready");
    if (state.seen == state.target) writeLine(state, "done");
    return 0;
  }

  const char* name;
  if (sd_bus_message_read(m, "s", &name) < 0) return 0;
  const char* object = nullptr;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") < 0) return 0;
  const char* s;
  while (sd_bus_message_read(m, "s", &s) > 0) object = object ? object : s;
  sd_bus_message_exit_container(m);
  if (object == nullptr) return 0;

  if (strcmp(object, "CorvPlanPulling") == 0) {
    // Both lists are gathered before anything is written, so the order of the dictionary's entries
    // does not affect the order of the lines.
    std::vector<const char*> clients, entities;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* key;
      sd_bus_message_read(m, "s", &key);
      char type;
      const char* contents;
      sd_bus_message_peek_type(m, &type, &contents);
      if (contents && strcmp(contents, "as") == 0 && strcmp(key, "CorvPlanClientIdentifiers") == 0) {
        readStrings(m, &clients);
      } else if (contents && strcmp(contents, "as") == 0 && strcmp(key, "CorvPlanEntityNames") == 0) {
        readStrings(m, &entities);
      } else {
        // Other keys and value types must still be stepped over, or the entry could not be left
        // and the loop would stop early.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    // Two clients and one entity give seven lines: this one, the clients' heading, two clients,
    // the "(null)" text, the entities' heading and one entity.
    writeLine(state, "New Sync Plan Started");
    writeLine(state, "Following Clients are involved in this Sync:");
    for (const char* c : clients) writeString(state, "     ", c);
    writeLine(state, "(null)");
    writeLine(state, "Following Entities are being synced:");
    for (const char* e : entities) writeString(state, "    ", e);
  } else if (strcmp(object, "CorvPlanEnded") == 0) {
    writeLine(state, "Sync Plan Ended");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  if (argc >= 2 && strcmp(argv[1], "lines") == 0) {
    state.lines = true;
  } else if (argc >= 3 && strcmp(argv[1], "count") == 0) {
    state.target = strtoull(argv[2], nullptr, 10);
  } else {
    fprintf(stderr, "usage: %s lines | count N\n", argv[0]);
    return 2;
  }
  // Only the last part of the program's path goes into the prefix. It is built once, which holds
  // because the lines are all written by this thread; here the process and thread numbers are
  // equal.
  const char* base = strrchr(argv[0], '/');
  state.prefixTail = " " + std::string(base ? base + 1 : argv[0]) + "[" + std::to_string(getpid()) + ":" +
                     std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] ";

  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    fprintf(stderr, "%s: no session bus: %s\n", argv[0], strerror(-r));
    return 1;
  }
  r = sd_bus_add_match(bus, nullptr, match, onSignal, &state);
  if (r < 0) {
    fprintf(stderr, "%s: add match: %s\n", argv[0], strerror(-r));
    return 1;
  }
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    // A positive result means there may be more queued, so the bus is processed again before
    // sleeping.
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    // A wait interrupted by a signal handler is not a failure; the loop just goes round again.
    if (r < 0 && r != -EINTR) return 1;
  }
}
