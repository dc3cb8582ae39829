// The yardstick: a minimal sd-bus subscriber that only decodes each body
// ("sasa{sv}" with string-array values) and counts.
//
//   notifications-sdbus-subscriber drain N | latency N   (output as the observer's)
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchClock.h"

namespace {

// Listens for plan notifications on the user's bus and reports either when the N-th had been
// decoded or how the delays are spread. main subscribes and drives the bus until count reaches N;
// onSignal runs inside sd_bus_process, walks one body, raises count and, in latency mode, adds a
// sample. The globals need no lock, since the callback runs on the main thread.
long count = 0;
bool stamped = false;
std::vector<double> latencies;
size_t bytes = 0;  // keeps the decoding from being optimised away

int decodeStrings(sd_bus_message* m) {
  const char* s;
  // A read gives 0 at the end of the array and a negative value on failure; both end the loop.
  int r;
  while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) bytes += std::strlen(s);
  return r;
}

int onSignal(sd_bus_message* m, void*, sd_bus_error*) {
  const char* name;
  if (sd_bus_message_read_basic(m, 's', &name) <= 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return 0;
  const char* object = nullptr;
  // The first string is the object. With an empty array it stays null: the message still counts
  // but yields no sample.
  if (sd_bus_message_read_basic(m, 's', &object) < 0) return 0;
  if (object) bytes += std::strlen(object);
  decodeStrings(m);
  sd_bus_message_exit_container(m);
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key;
    sd_bus_message_read_basic(m, 's', &key);
    const char* contents = nullptr;
    char type;
    sd_bus_message_peek_type(m, &type, &contents);
    if (contents && std::strcmp(contents, "as") == 0) {
      sd_bus_message_enter_container(m, 'v', "as");
      sd_bus_message_enter_container(m, 'a', "s");
      decodeStrings(m);
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  ++count;
  // Taken after the body is decoded, so the delay includes decoding; a stamp 2,500,000 ns old
  // gives 2.5 ms.
  if (stamped && object) latencies.push_back(static_cast<double>(benchNowNs() - std::atoll(object)) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notifications-sdbus-subscriber drain|latency N\n");
    return 2;
  }
  stamped = std::string(argv[1]) == "latency";
  const long wanted = std::atol(argv[2]);
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_add_match(bus, nullptr,
                       "type='signal',path='/org/vexbase/DistributedNotificationCenter',"
                       "interface='org.vexbase.DistributedNotificationCenter',member='Notification',"
                       "arg0='CorvPlanChangedNotification'",
                       onSignal, nullptr) < 0) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (count < wanted) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    // Sleep only when nothing was processed, as more messages may already be queued.
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
  if (!stamped) {
    std::printf("done %.6f\n", benchNow());
  } else {
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
      // The indexes need sorted samples: of 200, the median is element 100 and p99 element 198.
      std::printf("latency ms: median %.3f p99 %.3f max %.3f (%zu)\n", latencies[latencies.size() / 2],
                  latencies[latencies.size() * 99 / 100], latencies.back(), latencies.size());
    }
  }
  sd_bus_flush_close_unref(bus);
  return bytes == 0 ? 3 : 0;
}
