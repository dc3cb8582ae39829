// A wide plan start, from the received signal to the last console line: the
// centre's decoding of the D-Bus body and the listener's handler, as they run
// when such a signal arrives. Any peer of the session bus may post a plan
// start, so its cost must grow linearly with the message:
//   - a user info with K keys besides the plan's own two (the listener looks
//     up two of them and writes four lines);
//   - a user info with one more value besides the plan's keys: a dictionary
//     of K entries keyed by numbers (held with the numbers' text as keys);
//   - a plan start with K clients (one console line each);
//   - one client identifier of N bytes, and one client nested D lists deep
//     around 100,000 strings (the description of nested collections);
//   - the console log line of a wide notification under "%@";
//   - the dictionary alone, made from K keys.
// The console log goes to /dev/null. Time per key or client is the counter
// "per_item"; the goal for 100,000 keys is under 100 ms.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EngineValues.h"
#include "bench/DescriptorToNull.h"
#include "TQNoteListener.h"
#include "services/runloop/NotificationCodec.h"
#include "vexbase/Vexbase.h"
#include "win32/Windows.h"

namespace {

// A bus object over a socket pair that nobody answers: enough for sd-bus to
// make and seal messages as received ones are, no daemon needed.
sd_bus* messageBus() {
  static sd_bus* const bus = [] {
    int fds[2];
    sd_bus* made = nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&made) < 0 ||
        sd_bus_set_fd(made, fds[0], fds[0]) < 0 || sd_bus_start(made) < 0) {
      std::fprintf(stderr, "wide-plan-bench: no sd-bus object\n");
      std::exit(1);
    }
    return made;
  }();
  return bus;
}

int appendStrings(sd_bus_message* m, const char* prefix, long count) {
  int r = sd_bus_message_open_container(m, 'a', "s");
  char text[48];
  for (long i = 1; r >= 0 && i <= count; ++i) {
    std::snprintf(text, sizeof text, "%s%06ld", prefix, i);
    r = sd_bus_message_append_basic(m, 's', text);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// A sealed plan start: `clients` client identifiers, the entity X, and
// `extraKeys` further keys, each with a short string value.
sd_bus_message* planStart(long clients, long extraKeys) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(messageBus(), &m, vx::notify::kPath, vx::notify::kInterface,
                                    vx::notify::kMember);
  if (r >= 0) r = sd_bus_message_append(m, "sas", "CorvPlanChangedNotification", 1, "CorvPlanPulling");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', "CorvPlanClientIdentifiers");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = appendStrings(m, "client-", clients);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "CorvPlanEntityNames", "as", 1, "X");
  char key[48];
  for (long i = 1; r >= 0 && i <= extraKeys; ++i) {
    std::snprintf(key, sizeof key, "key-%06ld", i);
    r = sd_bus_message_append(m, "{sv}", key, "s", "value");
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_seal(m, 1, 0);
  if (r < 0) {
    std::fprintf(stderr, "wide-plan-bench: building the message: %d\n", r);
    std::exit(1);
  }
  return m;
}

// Decodes and handles `m` once per iteration, as the centre does for a
// received signal: decode, deliver to the listener, drain the batch's pool.
void decodeAndHandle(benchmark::State& state, sd_bus_message* m, long items) {
  if (LoadLibraryA("Corvane") == nullptr || observer::planPullingObject() == nullptr) {
    state.SkipWithError("libCorvane not found");
    return;
  }
  bench::DescriptorToNull redirect(2);
  vx::AutoreleasePoolScope outer;
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  vx::notify::DecodeCache cache;
  for (auto _ : state) {
    vx::AutoreleasePoolScope pool;
    RefPtr<VxNotification> notification = adopt(vx::notify::decodeNotification(m, cache));
    cache.clear();
    if (!notification) {
      state.SkipWithError("the plan start did not decode");
      break;
    }
    listener->corvPlanChangedNotification(notification.get());
  }
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeAndHandleWideUserInfo(benchmark::State& state) {
  sd_bus_message* m = planStart(2, state.range(0));
  decodeAndHandle(state, m, state.range(0));
  sd_bus_message_unref(m);
}
BENCHMARK(BM_DecodeAndHandleWideUserInfo)->Arg(10000)->Arg(60000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeAndHandleManyClients(benchmark::State& state) {
  sd_bus_message* m = planStart(state.range(0), 0);
  decodeAndHandle(state, m, state.range(0));
  sd_bus_message_unref(m);
}
BENCHMARK(BM_DecodeAndHandleManyClients)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A plan start with the clients A and B, the entity X and "counts", a
// dictionary of `entries` numbers keyed by numbers.
void BM_DecodeAndHandleNumberKeyedValue(benchmark::State& state) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(messageBus(), &m, vx::notify::kPath, vx::notify::kInterface,
                                    vx::notify::kMember);
  if (r >= 0) r = sd_bus_message_append(m, "sas", "CorvPlanChangedNotification", 1, "CorvPlanPulling");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) {
    r = sd_bus_message_append(m, "{sv}{sv}", "CorvPlanClientIdentifiers", "as", 2, "A", "B", "CorvPlanEntityNames",
                              "as", 1, "X");
  }
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', "counts");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a{ut}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{ut}");
  for (long i = 1; r >= 0 && i <= state.range(0); ++i) {
    r = sd_bus_message_append(m, "{ut}", static_cast<uint32_t>(i * 7919), static_cast<uint64_t>(i));
  }
  for (int close = 0; r >= 0 && close < 4; ++close) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_seal(m, 1, 0);
  if (r < 0) {
    std::fprintf(stderr, "wide-plan-bench: building the message: %d\n", r);
    std::exit(1);
  }
  decodeAndHandle(state, m, state.range(0));
  sd_bus_message_unref(m);
}
BENCHMARK(BM_DecodeAndHandleNumberKeyedValue)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A plan start whose one client is `build`'s value, and the entity X.
template <typename Build>
sd_bus_message* planStartWithClient(Build build) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(messageBus(), &m, vx::notify::kPath, vx::notify::kInterface,
                                    vx::notify::kMember);
  if (r >= 0) r = sd_bus_message_append(m, "sas", "CorvPlanChangedNotification", 1, "CorvPlanPulling");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', "CorvPlanClientIdentifiers");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "av");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0) r = build(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "CorvPlanEntityNames", "as", 1, "X");
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_seal(m, 1, 0);
  if (r < 0) {
    std::fprintf(stderr, "wide-plan-bench: building the message: %d\n", r);
    std::exit(1);
  }
  return m;
}

// One client identifier of N bytes, every fourth a control character that
// the console log writes escaped.
void BM_DecodeAndHandleLongClient(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), 'c');
  for (std::size_t i = 0; i < text.size(); i += 4) text[i] = '\x01';
  sd_bus_message* m = planStartWithClient([&](sd_bus_message* msg) {
    return sd_bus_message_append(msg, "v", "s", text.c_str());
  });
  decodeAndHandle(state, m, state.range(0));
  sd_bus_message_unref(m);
}
BENCHMARK(BM_DecodeAndHandleLongClient)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// One client that is a list nested D levels deep ("av" in "av"...) around
// 100,000 strings: its one console line is the description of all of them.
void BM_DecodeAndHandleNestedClient(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  constexpr long kStrings = 100000;
  sd_bus_message* m = planStartWithClient([&](sd_bus_message* msg) {
    int r = 0;
    for (int level = 0; r >= 0 && level < depth; ++level) {
      r = sd_bus_message_open_container(msg, 'v', "av");
      if (r >= 0) r = sd_bus_message_open_container(msg, 'a', "v");
    }
    char text[32];
    for (long i = 1; r >= 0 && i <= kStrings; ++i) {
      std::snprintf(text, sizeof text, "client-%06ld", i);
      r = sd_bus_message_append(msg, "v", "s", text);
    }
    for (int level = 0; r >= 0 && level < depth; ++level) {
      r = sd_bus_message_close_container(msg);
      if (r >= 0) r = sd_bus_message_close_container(msg);
    }
    return r;
  });
  decodeAndHandle(state, m, kStrings);
  sd_bus_message_unref(m);
}
BENCHMARK(BM_DecodeAndHandleNestedClient)->Arg(0)->Arg(4)->Arg(14)->Unit(benchmark::kMillisecond);

// The console log line of a decoded wide notification under "%@": its
// description holds the whole user info.
void BM_WideNotificationLogLine(benchmark::State& state) {
  sd_bus_message* m = planStart(2, state.range(0));
  vx::notify::DecodeCache cache;
  RefPtr<VxNotification> notification = adopt(vx::notify::decodeNotification(m, cache));
  cache.clear();
  sd_bus_message_unref(m);
  if (!notification) {
    state.SkipWithError("the plan start did not decode");
    return;
  }
  bench::DescriptorToNull redirect(2);
  for (auto _ : state) VxLog(VXSTR("%@"), notification.get());
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.range(0)) *
                                                      static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WideNotificationLogLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DictionaryFromKeys(benchmark::State& state) {
  vx::AutoreleasePoolScope pool;
  const auto count = static_cast<uint32_t>(state.range(0));
  std::vector<VxString*> keys;
  std::vector<VxObject*> values(count, VXSTR("value"));
  char text[48];
  for (uint32_t i = 1; i <= count; ++i) {
    std::snprintf(text, sizeof text, "key-%06u", i);
    keys.push_back(VxString::stringWithUTF8String(text));
  }
  for (auto _ : state) {
    RefPtr<VxDictionary> dictionary = adopt(VxDictionary::alloc()->initWithObjects(values.data(), keys.data(), count));
    benchmark::DoNotOptimize(dictionary->objectForKey(keys[count / 2]));
  }
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DictionaryFromKeys)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The listener registers with the centre: never with the user's own bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wide-plan-bench", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
