// e2e_hostile_peer KIND [COUNT]: a peer on the session bus that sends the
// notification signal (path, interface and member of the real one, name
// CorvPlanChangedNotification) with bodies no well-behaved engine sends:
//   wrong-signature  a body of one string, one of "sas", and "sasa{ss}"
//   two-objects      "sasa{sv}" with two objects
//   odd-types        user-info values: a descriptor, a dictionary with
//                    integer keys, structs, doubles, bytes, object paths
//                    (read whole: each is a plan start)
//   big              a user info of about 1 MB (one string value and a long list)
//   deep             nesting to the deepest level a daemon carries (63 for
//                    dbus-broker, 64 for dbus-daemon) and past it: variants
//                    64 deep around the value's own, arrays 31 deep
//   empty-name       an empty notification name with the pulling object
//   all              each of the above, COUNT times (default 1)
//   wide KEYS        one plan start with the clients W1 and W2 and the entity
//                    WX whose user info has KEYS further keys (not in all)
// Exit 0 when everything was sent, 1 when the bus cannot be reached.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPath = "/org/vexbase/DistributedNotificationCenter";
constexpr const char* kInterface = "org.vexbase.DistributedNotificationCenter";
constexpr const char* kName = "CorvPlanChangedNotification";

sd_bus* bus = nullptr;
int failures = 0;

void check(int r, const char* what) {
  if (r < 0) {
    std::fprintf(stderr, "e2e_hostile_peer: %s: %s\n", what, std::strerror(-r));
    ++failures;
  }
}

// Each signal goes on a connection of its own: the daemon may drop a peer
// whose message it refuses, and that must not cost the next signals.
sd_bus_message* signal() {
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    std::fprintf(stderr, "e2e_hostile_peer: no session bus: %s\n", std::strerror(-r));
    std::exit(1);
  }
  sd_bus_message* m = nullptr;
  check(sd_bus_message_new_signal(bus, &m, kPath, kInterface, "Notification"), "new signal");
  return m;
}

// `mayBeRefused`: a body the daemon itself may refuse (a descriptor, nesting
// past the protocol's limits); then nothing reaches the tool, which is fine.
void send(sd_bus_message* m, const char* what, bool mayBeRefused = false) {
  int r = sd_bus_send(bus, m, nullptr);
  if (r >= 0) r = sd_bus_flush(bus);
  if (!mayBeRefused) check(r, what);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  bus = nullptr;
}

// The head of a well-shaped body: name and one object.
sd_bus_message* shaped(const char* name = kName, const char* object = "CorvPlanPulling") {
  sd_bus_message* m = signal();
  check(sd_bus_message_append(m, "sas", name, 1, object), "append head");
  return m;
}

void wrongSignature() {
  sd_bus_message* m = signal();
  check(sd_bus_message_append(m, "s", kName), "append s");
  send(m, "send s");
  m = signal();
  check(sd_bus_message_append(m, "sas", kName, 1, "CorvPlanPulling"), "append sas");
  send(m, "send sas");
  m = signal();
  check(sd_bus_message_append(m, "sasa{ss}", kName, 1, "CorvPlanPulling", 1, "CorvPlanClientIdentifiers", "A"),
        "append sasa{ss}");
  send(m, "send sasa{ss}");
  m = signal();
  check(sd_bus_message_append(m, "ia{sv}", 7, 0), "append ia{sv}");
  send(m, "send ia{sv}");
}

void twoObjects() {
  sd_bus_message* m = signal();
  check(sd_bus_message_append(m, "sasa{sv}", kName, 2, "CorvPlanPulling", "CorvPlanEnded", 0), "append two objects");
  send(m, "send two objects");
}

void oddTypes() {
  sd_bus_message* m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 1, "CorvPlanClientIdentifiers", "h", STDERR_FILENO), "append h");
  send(m, "send h", true);
  m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 2, "CorvPlanClientIdentifiers", "a{iv}", 1, 5, "s", "x",
                              "CorvPlanEntityNames", "(sid)", "a", 1, 2.5),
        "append a{iv}");
  send(m, "send a{iv}");
  m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 4, "CorvPlanClientIdentifiers", "ay", 3, 0, 0xFF, 7,
                              "CorvPlanEntityNames", "ao", 2, "/a", "/b", "weird", "d", -0.0, "bool", "b", 1),
        "append ay ao");
  send(m, "send ay ao");
  // Values that are not collections where the listener expects lists.
  m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 2, "CorvPlanClientIdentifiers", "s", "not a list", "CorvPlanEntityNames",
                              "t", UINT64_MAX),
        "append scalars");
  send(m, "send scalars");
  m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 1, "CorvPlanClientIdentifiers", "a{sv}", 1, "k", "s", "v"),
        "append dictionary");
  send(m, "send dictionary");
}

void big() {
  std::string text(1 << 20, 'x');
  sd_bus_message* m = shaped();
  check(sd_bus_message_append(m, "a{sv}", 1, "CorvPlanClientIdentifiers", "s", text.c_str()), "append 1 MB");
  send(m, "send 1 MB");
  // A list of 16384 names of 64 bytes.
  m = shaped();
  check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
  check(sd_bus_message_open_container(m, 'e', "sv"), "open");
  check(sd_bus_message_append(m, "s", "CorvPlanEntityNames"), "key");
  check(sd_bus_message_open_container(m, 'v', "as"), "open");
  check(sd_bus_message_open_container(m, 'a', "s"), "open");
  std::string name(64, 'n');
  for (int i = 0; i < 16384 && failures == 0; ++i) check(sd_bus_message_append_basic(m, 's', name.c_str()), "name");
  for (int i = 0; i < 4; ++i) check(sd_bus_message_close_container(m), "close");
  send(m, "send long list");
}

// A chain of variants whose deepest sits at `level` (the user info's array
// is level 1, its entry 2, the value's variant 3).
void variantsTo(int level) {
  sd_bus_message* m = shaped();
  check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
  check(sd_bus_message_open_container(m, 'e', "sv"), "open");
  check(sd_bus_message_append(m, "s", "CorvPlanEntityNames"), "key");
  const int variants = level - 2;
  for (int i = 0; i < variants; ++i) check(sd_bus_message_open_container(m, 'v', i + 1 < variants ? "v" : "s"), "open v");
  check(sd_bus_message_append_basic(m, 's', "bottom"), "bottom");
  for (int i = 0; i < variants + 2; ++i) check(sd_bus_message_close_container(m), "close");
  send(m, "send variants to the limit", true);
}

void deep() {
  variantsTo(63);
  variantsTo(64);
  sd_bus_message* m = shaped();
  check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
  check(sd_bus_message_open_container(m, 'e', "sv"), "open");
  check(sd_bus_message_append(m, "s", "CorvPlanClientIdentifiers"), "key");
  for (int i = 0; i < 64; ++i) check(sd_bus_message_open_container(m, 'v', "v"), "open v");
  check(sd_bus_message_append(m, "v", "s", "bottom"), "bottom");
  for (int i = 0; i < 64 + 2; ++i) check(sd_bus_message_close_container(m), "close");
  send(m, "send deep variants", true);

  m = shaped();
  check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
  check(sd_bus_message_open_container(m, 'e', "sv"), "open");
  check(sd_bus_message_append(m, "s", "CorvPlanEntityNames"), "key");
  const int depth = 31;
  check(sd_bus_message_open_container(m, 'v', (std::string(depth, 'a') + "s").c_str()), "open v");
  for (int i = 0; i < depth; ++i)
    check(sd_bus_message_open_container(m, 'a', (std::string(depth - i - 1, 'a') + "s").c_str()), "open a");
  check(sd_bus_message_append_basic(m, 's', "bottom"), "bottom");
  for (int i = 0; i < depth + 3; ++i) check(sd_bus_message_close_container(m), "close");
  send(m, "send deep arrays", true);
}

// The plan's two keys first, then `keys` more ("key-0000001" = "value").
void wide(int keys) {
  sd_bus_message* m = shaped();
  check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
  check(sd_bus_message_append(m, "{sv}{sv}", "CorvPlanClientIdentifiers", "as", 2, "W1", "W2", "CorvPlanEntityNames",
                              "as", 1, "WX"),
        "plan keys");
  char key[32];
  for (int i = 1; i <= keys && failures == 0; ++i) {
    std::snprintf(key, sizeof key, "key-%07d", i);
    check(sd_bus_message_append(m, "{sv}", key, "s", "value"), "key");
  }
  check(sd_bus_message_close_container(m), "close");
  send(m, "send wide user info");
}

void emptyName() {
  sd_bus_message* m = shaped("");
  check(sd_bus_message_append(m, "a{sv}", 0), "append");
  send(m, "send empty name");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: e2e_hostile_peer KIND [COUNT] | wide [KEYS]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  if (kind == "wide") {
    wide(argc > 2 ? count : 100000);
    return failures == 0 ? 0 : 1;
  }
  for (int i = 0; i < count; ++i) {
    if (kind == "wrong-signature" || kind == "all") wrongSignature();
    if (kind == "two-objects" || kind == "all") twoObjects();
    if (kind == "odd-types" || kind == "all") oddTypes();
    if (kind == "big" || kind == "all") big();
    if (kind == "deep" || kind == "all") deep();
    if (kind == "empty-name" || kind == "all") emptyName();
  }
  return failures == 0 ? 0 : 1;
}
