// Whole-tool probe: starts the built plan-observer beside its references
// (the observer bench's reference subscriber, a counting sd-bus subscriber,
// a plain C++ sd-bus program that does the tool's job, dbus-monitor), posts plan starts on the session bus itself or through
// corvane-post, and times what each consumer prints, read from its pipe.
// Output is one "key value" line per figure, for bench/tool/run.sh.
//
//   tool-probe latency BUILD COUNT SPACING_US  post -> first console line
//   tool-probe startup BUILD REPS              exec -> first dot / first line
//   tool-probe idle BUILD SECONDS              CPU and wake-ups of a run, no plan
//   tool-probe live BUILD COUNT                corvane-post --count flood, live
//
// Times are CLOCK_MONOTONIC; a line counts when the read that returns it does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kMatch =
    "type='signal',interface='org.vexbase.DistributedNotificationCenter',member='Notification',"
    "arg0='CorvPlanChangedNotification'";
constexpr const char* kStartLine = "New Sync Plan Started";
constexpr const char* kMonitorLine = "member=Notification";

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tool-probe: %s\n", message.c_str());
  std::exit(1);
}

void figure(const std::string& key, double value) { std::printf("%s %.3f\n", key.c_str(), value); }

// A consumer under test: a child whose output pipe is read and whose lines
// holding `pattern` are counted.
struct Child {
  Child(std::string n, std::string p) : name(std::move(n)), pattern(std::move(p)) {}
  std::string name;
  std::string pattern;
  pid_t pid = -1;
  int fd = -1;  // read end of the watched pipe, -1 for none
  uint64_t hits = 0;
  bool recordHits = false;
  std::vector<int64_t> hitTimes;
  int64_t firstHitNs = 0;
  int64_t lastHitNs = 0;
  int64_t firstByteNs = 0;  // first byte seen at all (the dot, for a pty)
  std::string partial;
  std::string all;  // whole output when small, for a "count N" reply
  bool keepAll = false;
  rusage usage{};
  bool reaped = false;
  int64_t exitNs = 0;
  long hwmKb = 0;  // VmHWM, sampled while it lives (ru_maxrss counts the spawner too)
};

// Spawns argv (a bare name is looked up in PATH) with the given descriptors
// as 1 and 2 (-1: /dev/null); 0 is /dev/null.
pid_t spawn(const std::vector<std::string>& args, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) fail("cannot start " + args[0] + ": " + std::strerror(r));
  return pid;
}

enum class Watch { Stdout, Stderr, StdoutPty };

// Starts a consumer whose chosen stream is piped back (stdout may be a pty,
// so that the tool sees a terminal). The other stream goes to /dev/null.
void start(Child& child, const std::vector<std::string>& args, Watch watch) {
  int readEnd = -1;
  int writeEnd = -1;
  if (watch == Watch::StdoutPty) {
    readEnd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0) fail("no pty");
    writeEnd = open(ptsname(readEnd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (writeEnd < 0) fail("cannot open the pty's terminal side");
  } else {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail("no pipe");
    readEnd = fds[0];
    writeEnd = fds[1];
    fcntl(readEnd, F_SETPIPE_SZ, 1 << 20);
  }
  child.pid = spawn(args, watch == Watch::Stderr ? -1 : writeEnd, watch == Watch::Stderr ? writeEnd : -1);
  close(writeEnd);
  child.fd = readEnd;
}

// Reads what is there; counts pattern lines. Returns false at end of output.
bool drainOutput(Child& child) {
  char buffer[1 << 16];
  ssize_t n = read(child.fd, buffer, sizeof buffer);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    close(child.fd);
    child.fd = -1;
    return false;
  }
  const int64_t t = nowNs();
  if (child.firstByteNs == 0) child.firstByteNs = t;
  if (child.keepAll && child.all.size() < 4096) child.all.append(buffer, static_cast<size_t>(n));
  const char* at = buffer;
  const char* end = buffer + n;
  while (at < end) {
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (nl == nullptr) {
      child.partial.append(at, end);
      break;
    }
    bool hit;
    if (child.partial.empty()) {
      hit = std::string_view(at, static_cast<size_t>(nl - at)).find(child.pattern) != std::string_view::npos;
    } else {
      child.partial.append(at, nl);
      hit = child.partial.find(child.pattern) != std::string::npos;
      child.partial.clear();
    }
    at = nl + 1;
    if (!hit) continue;
    ++child.hits;
    if (child.firstHitNs == 0) child.firstHitNs = t;
    child.lastHitNs = t;
    if (child.recordHits) child.hitTimes.push_back(t);
  }
  return true;
}

// Waits up to timeoutNs for output of any child and reads it.
void pump(std::vector<Child*>& children, int64_t timeoutNs) {
  std::vector<pollfd> fds;
  std::vector<Child*> owners;
  for (Child* c : children) {
    if (c->fd < 0) continue;
    fds.push_back(pollfd{c->fd, POLLIN, 0});
    owners.push_back(c);
  }
  if (fds.empty()) {
    if (timeoutNs > 0) usleep(static_cast<useconds_t>(timeoutNs / 1000));
    return;
  }
  // ppoll: poll's milliseconds would blur sub-millisecond slots.
  timespec ts{static_cast<time_t>(std::max<int64_t>(timeoutNs, 0) / 1000000000),
              static_cast<long>(std::max<int64_t>(timeoutNs, 0) % 1000000000)};
  int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (r <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) drainOutput(*owners[i]);
  }
}

// Keeps the largest VmHWM of a live child.
void sampleHwm(Child& child) {
  if (child.reaped || child.pid < 0) return;
  FILE* f = std::fopen(("/proc/" + std::to_string(child.pid) + "/status").c_str(), "r");
  if (f == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) child.hwmKb = std::max(child.hwmKb, std::atol(line + 6));
  }
  std::fclose(f);
}

void reap(Child& child, int signal) {
  if (child.reaped || child.pid < 0) return;
  sampleHwm(child);
  if (signal != 0) kill(child.pid, signal);
  int status = 0;
  while (wait4(child.pid, &status, 0, &child.usage) < 0 && errno == EINTR) {
  }
  child.exitNs = nowNs();
  child.reaped = true;
  if (child.fd >= 0) {
    while (drainOutput(child)) {
    }
  }
}

// The session-bus poster: the same signal corvane-post sends for a plan start
// with clients A, B and entity X.
class Poster {
 public:
  Poster() {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) fail(std::string("no session bus: ") + std::strerror(-r));
  }
  ~Poster() { sd_bus_flush_close_unref(bus_); }
  void postStart() {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, "/org/vexbase/DistributedNotificationCenter",
                                      "org.vexbase.DistributedNotificationCenter", "Notification");
    if (r >= 0) {
      r = sd_bus_message_append(m, "sasa{sv}", "CorvPlanChangedNotification", 1, "CorvPlanPulling", 2,
                                "CorvPlanClientIdentifiers", "as", 2, "A", "B", "CorvPlanEntityNames", "as", 1, "X");
    }
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    if (r >= 0) r = sd_bus_flush(bus_);
    sd_bus_message_unref(m);
    if (r < 0) fail(std::string("post: ") + std::strerror(-r));
    // Replies and NameAcquired pile up otherwise.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    ++posted_;
  }
  long posted() const { return posted_; }

 private:
  sd_bus* bus_ = nullptr;
  long posted_ = 0;
};

struct Build {
  std::string dir;
  std::string observer() const { return dir + "/bin/plan-observer"; }
  std::string reference() const { return dir + "/bench/observer/observer-ref-subscriber"; }
  std::string minimal() const { return dir + "/bench/tool/tool-min-subscriber"; }
  std::string cxxSubscriber() const { return dir + "/bench/tool/tool-cxx-subscriber"; }
  std::string poster() const { return dir + "/bin/corvane-post"; }
};

std::vector<std::string> monitorArgs() {
  return {"dbus-monitor", "--session", kMatch};
}

// Posts a start every 20 ms until every child has printed a pattern line,
// then lets the stragglers arrive.
void warmUp(Poster& poster, std::vector<Child*>& children) {
  const int64_t deadline = nowNs() + 10'000'000'000;
  for (;;) {
    bool all = true;
    for (Child* c : children) all = all && c->hits > 0;
    if (all) break;
    if (nowNs() > deadline) {
      for (Child* c : children) {
        if (c->hits == 0) fail(c->name + " saw no notification in 10 s");
      }
    }
    poster.postStart();
    const int64_t until = nowNs() + 20'000'000;
    while (nowNs() < until) pump(children, until - nowNs());
  }
  const int64_t until = nowNs() + 300'000'000;
  while (nowNs() < until) pump(children, until - nowNs());
}

int64_t percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t index = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999);
  index = std::clamp<size_t>(index, 1, v.size()) - 1;
  return v[index];
}

// One post every SPACING_US; for each, the time until each consumer's line.
int latency(const Build& build, long count, long spacingUs) {
  Poster poster;
  Child observer("observer", kStartLine), reference("reference", kStartLine), monitor("dbus-monitor", kMonitorLine);
  start(observer, {build.observer()}, Watch::Stderr);
  start(reference, {build.reference(), "lines"}, Watch::Stdout);
  start(monitor, monitorArgs(), Watch::Stdout);
  std::vector<Child*> children{&observer, &reference, &monitor};
  warmUp(poster, children);

  std::vector<std::vector<int64_t>> latencies(children.size());
  std::vector<uint64_t> late(children.size(), 0);
  const int64_t t0 = nowNs();
  for (long i = 0; i < count; ++i) {
    std::vector<uint64_t> before;
    for (Child* c : children) before.push_back(c->hits);
    const int64_t posted = nowNs();
    poster.postStart();
    std::vector<bool> seen(children.size(), false);
    const int64_t giveUp = posted + 1'000'000'000;
    for (;;) {
      bool all = true;
      for (size_t k = 0; k < children.size(); ++k) {
        if (!seen[k] && children[k]->hits > before[k]) {
          seen[k] = true;
          latencies[k].push_back(children[k]->firstHitNs == 0 ? 0 : children[k]->lastHitNs - posted);
        }
        all = all && seen[k];
      }
      if (all || nowNs() > giveUp) break;
      pump(children, giveUp - nowNs());
    }
    for (size_t k = 0; k < children.size(); ++k) late[k] += seen[k] ? 0 : 1;
    const int64_t next = t0 + (i + 1) * spacingUs * 1000;
    while (nowNs() < next) pump(children, next - nowNs());
  }
  for (size_t k = 0; k < children.size(); ++k) {
    const std::string key = "latency." + children[k]->name;
    figure(key + ".p50_us", static_cast<double>(percentile(latencies[k], 0.50)) / 1000.0);
    figure(key + ".p99_us", static_cast<double>(percentile(latencies[k], 0.99)) / 1000.0);
    figure(key + ".max_us", static_cast<double>(percentile(latencies[k], 1.0)) / 1000.0);
    figure(key + ".missed", static_cast<double>(late[k]));
  }
  for (Child* c : children) reap(*c, SIGTERM);
  return 0;
}

struct StartupRun {
  int64_t firstOutputNs = -1;  // the first dot (observer only)
  int64_t firstLineNs = -1;
  long maxRssKb = 0;
};

// One start of a consumer: posts a plan start every 200 us from exec on
// until its first pattern line shows. (A start takes a few milliseconds: a
// post every millisecond would round each figure up to the next one.)
StartupRun startOnce(Poster& poster, Child& child, const std::vector<std::string>& args, Watch watch,
                     Watch lineWatch) {
  // The observer's dots come on the pty, its lines on standard error: two
  // pipes then, one for each.
  Child lines(child.name + ".lines", child.pattern);
  const int64_t t0 = nowNs();
  if (watch == lineWatch) {
    start(child, args, watch);
  } else {
    int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0) fail("no pty");
    int tty = open(ptsname(pty), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int fds[2];
    if (tty < 0 || pipe2(fds, O_CLOEXEC) != 0) fail("no pipe");
    child.pid = spawn(args, tty, fds[1]);
    close(tty);
    close(fds[1]);
    child.fd = pty;
    lines.fd = fds[0];
  }
  Child& lineSource = watch == lineWatch ? child : lines;
  std::vector<Child*> watched{&child};
  if (&lineSource != &child) watched.push_back(&lineSource);
  const int64_t giveUp = t0 + 10'000'000'000;
  int64_t nextPost = t0;
  while (lineSource.hits == 0 && nowNs() < giveUp) {
    const int64_t now = nowNs();
    if (now >= nextPost) {
      poster.postStart();
      nextPost += 200'000;
      continue;
    }
    pump(watched, nextPost - now);
  }
  // Let the dot arrive if it has not yet.
  while (child.firstByteNs == 0 && nowNs() < giveUp) pump(watched, 10'000'000);
  StartupRun run;
  if (child.firstByteNs != 0 && &lineSource != &child) run.firstOutputNs = child.firstByteNs - t0;
  if (lineSource.hits > 0) run.firstLineNs = lineSource.firstHitNs - t0;
  reap(child, SIGTERM);
  if (lines.fd >= 0) close(lines.fd);
  run.maxRssKb = child.hwmKb;
  return run;
}

int startup(const Build& build, int reps) {
  Poster poster;
  std::vector<int64_t> dots, observerLines, monitorLines, observerRss, monitorRss, cxxDots, cxxLines, cxxRss;
  for (int i = 0; i < reps; ++i) {
    StartupRun o, c, m;
    // The first start after the pause is slower whatever starts there (the
    // machine wakes up for it): the same program measured 1.1-1.2x slower in
    // the first place than in the second. Each consumer takes each place in
    // turn, so that no one of them pays it more often than the others.
    const std::function<void()> starts[] = {
        [&] {
          Child observer("observer", kStartLine);
          o = startOnce(poster, observer, {build.observer()}, Watch::StdoutPty, Watch::Stderr);
        },
        [&] {
          // The plain C++ program is started the way the tool is: dots on a
          // pty, lines on standard error.
          Child cxx("cxx", kStartLine);
          c = startOnce(poster, cxx, {build.cxxSubscriber()}, Watch::StdoutPty, Watch::Stderr);
        },
        [&] {
          Child monitor("dbus-monitor", kMonitorLine);
          m = startOnce(poster, monitor, monitorArgs(), Watch::Stdout, Watch::Stdout);
        },
    };
    constexpr int kConsumers = sizeof starts / sizeof starts[0];
    for (int k = 0; k < kConsumers; ++k) starts[(i + k) % kConsumers]();
    if (o.firstOutputNs >= 0) dots.push_back(o.firstOutputNs);
    if (o.firstLineNs >= 0) observerLines.push_back(o.firstLineNs);
    if (c.firstOutputNs >= 0) cxxDots.push_back(c.firstOutputNs);
    if (c.firstLineNs >= 0) cxxLines.push_back(c.firstLineNs);
    if (m.firstLineNs >= 0) monitorLines.push_back(m.firstLineNs);
    observerRss.push_back(o.maxRssKb);
    cxxRss.push_back(c.maxRssKb);
    monitorRss.push_back(m.maxRssKb);
    usleep(20'000);
  }
  figure("startup.observer.first_dot_us", static_cast<double>(percentile(dots, 0.5)) / 1000.0);
  figure("startup.observer.first_line_us", static_cast<double>(percentile(observerLines, 0.5)) / 1000.0);
  figure("startup.cxx.first_dot_us", static_cast<double>(percentile(cxxDots, 0.5)) / 1000.0);
  figure("startup.cxx.first_line_us", static_cast<double>(percentile(cxxLines, 0.5)) / 1000.0);
  figure("startup.dbus-monitor.first_line_us", static_cast<double>(percentile(monitorLines, 0.5)) / 1000.0);
  figure("startup.observer.peak_rss_kb", static_cast<double>(percentile(observerRss, 0.5)));
  figure("startup.cxx.peak_rss_kb", static_cast<double>(percentile(cxxRss, 0.5)));
  figure("startup.dbus-monitor.peak_rss_kb", static_cast<double>(percentile(monitorRss, 0.5)));
  figure("startup.observer.missing", static_cast<double>(reps - static_cast<int>(observerLines.size())));
  figure("startup.cxx.missing", static_cast<double>(reps - static_cast<int>(cxxLines.size())));
  figure("startup.dbus-monitor.missing", static_cast<double>(reps - static_cast<int>(monitorLines.size())));
  return 0;
}

void usageFigures(const std::string& name, const Child& c, int64_t t0) {
  const double cpuMs = (static_cast<double>(c.usage.ru_utime.tv_sec + c.usage.ru_stime.tv_sec) * 1e3) +
                       static_cast<double>(c.usage.ru_utime.tv_usec + c.usage.ru_stime.tv_usec) / 1e3;
  figure("idle." + name + ".cpu_ms", cpuMs);
  figure("idle." + name + ".minor_faults", static_cast<double>(c.usage.ru_minflt));
  figure("idle." + name + ".wakeups", static_cast<double>(c.usage.ru_nvcsw + c.usage.ru_nivcsw));
  figure("idle." + name + ".voluntary", static_cast<double>(c.usage.ru_nvcsw));
  figure("idle." + name + ".peak_rss_kb", static_cast<double>(c.hwmKb));
  figure("idle." + name + ".wall_ms", static_cast<double>(c.exitNs - t0) / 1e6);
}

// The tool runs on its own until it stops (no plan: about 12 s), and so does
// the plain C++ program that does its job; sleep and dbus-monitor run beside
// them and are ended when both have ended, at most at SECONDS.
int idle(const Build& build, int seconds) {
  Child observer("observer", kStartLine), cxx("cxx", kStartLine), sleeper("sleep", ""),
      monitor("dbus-monitor", kMonitorLine);
  const int64_t t0 = nowNs();
  start(observer, {build.observer()}, Watch::StdoutPty);
  start(cxx, {build.cxxSubscriber()}, Watch::StdoutPty);
  sleeper.pid = spawn({"sleep", std::to_string(seconds)}, -1, -1);
  monitor.pid = spawn(monitorArgs(), -1, -1);
  std::vector<Child*> watched{&observer, &cxx};
  const int64_t giveUp = t0 + static_cast<int64_t>(seconds + 10) * 1'000'000'000;
  while ((observer.fd >= 0 || cxx.fd >= 0) && nowNs() < giveUp) {
    pump(watched, 100'000'000);
    for (Child* c : {&observer, &cxx, &sleeper, &monitor}) sampleHwm(*c);
  }
  reap(observer, nowNs() < giveUp ? 0 : SIGTERM);
  reap(cxx, nowNs() < giveUp ? 0 : SIGTERM);
  const int64_t end = std::max(nowNs(), t0 + static_cast<int64_t>(seconds) * 1'000'000'000);
  while (nowNs() < end) usleep(1000);
  reap(monitor, SIGTERM);
  reap(sleeper, 0);
  usageFigures("observer", observer, t0);
  usageFigures("cxx", cxx, t0);
  usageFigures("sleep", sleeper, t0);
  usageFigures("dbus-monitor", monitor, t0);
  return 0;
}

// corvane-post --count COUNT while every consumer runs; then the count each
// has seen and the time to its last line.
int live(const Build& build, long count) {
  Poster poster;
  Child observer("observer", kStartLine), reference("reference", kStartLine), monitor("dbus-monitor", kMonitorLine),
      minimal("minimal", "ready");
  start(observer, {build.observer()}, Watch::Stderr);
  start(reference, {build.reference(), "lines"}, Watch::Stdout);
  start(monitor, monitorArgs(), Watch::Stdout);
  start(minimal, {build.minimal()}, Watch::Stdout);
  minimal.keepAll = true;
  std::vector<Child*> counted{&observer, &reference, &monitor};
  std::vector<Child*> all{&observer, &reference, &monitor, &minimal};
  while (minimal.hits == 0) pump(all, 100'000'000);
  warmUp(poster, counted);
  std::vector<uint64_t> base;
  for (Child* c : counted) base.push_back(c->hits);

  Child post("corvane-post", "");
  const int64_t t0 = nowNs();
  post.pid = spawn({build.poster(), "start", "--client", "A", "--client", "B", "--entity", "X", "--count",
                    std::to_string(count)},
                   -1, -1);
  int64_t lastProgress = nowNs();
  uint64_t lastTotal = 0;
  for (;;) {
    if (!post.reaped) {
      int status;
      if (wait4(post.pid, &status, WNOHANG, &post.usage) == post.pid) {
        post.reaped = true;
        post.exitNs = nowNs();
      }
    }
    bool done = post.reaped;
    uint64_t total = 0;
    for (size_t k = 0; k < counted.size(); ++k) {
      const uint64_t seen = counted[k]->hits - base[k];
      total += seen;
      done = done && seen >= static_cast<uint64_t>(count);
    }
    if (done) break;
    if (total != lastTotal) {
      lastTotal = total;
      lastProgress = nowNs();
    } else if (post.reaped && nowNs() - lastProgress > 2'000'000'000) {
      break;  // the rest is lost
    }
    pump(all, 10'000'000);
  }
  // Every pattern line seen so far; the minimal one answers with its count.
  usleep(200'000);
  pump(all, 0);
  reap(minimal, SIGTERM);
  long minimalSeen = -1;
  if (const char* at = std::strstr(minimal.all.c_str(), "count ")) minimalSeen = std::atol(at + 6);
  // Subscribed before the warm-up, it saw every warm-up post as well.
  minimalSeen -= poster.posted();
  figure("live.poster.ms", static_cast<double>(post.exitNs - t0) / 1e6);
  figure("live.poster.per_s", static_cast<double>(count) * 1e9 / static_cast<double>(post.exitNs - t0));
  for (size_t k = 0; k < counted.size(); ++k) {
    const uint64_t seen = counted[k]->hits - base[k];
    const std::string key = "live." + counted[k]->name;
    figure(key + ".seen", static_cast<double>(seen));
    figure(key + ".lost", static_cast<double>(static_cast<uint64_t>(count) - std::min<uint64_t>(seen, count)));
    figure(key + ".per_s", static_cast<double>(seen) * 1e9 / static_cast<double>(counted[k]->lastHitNs - t0));
  }
  figure("live.minimal.seen", static_cast<double>(minimalSeen));
  figure("live.minimal.lost", static_cast<double>(std::max<long>(0, count - minimalSeen)));
  for (Child* c : counted) reap(*c, SIGTERM);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 5 && mode == "latency") return latency(Build{argv[2]}, std::atol(argv[3]), std::atol(argv[4]));
  if (argc == 4 && mode == "startup") return startup(Build{argv[2]}, std::atoi(argv[3]));
  if (argc == 4 && mode == "idle") return idle(Build{argv[2]}, std::atoi(argv[3]));
  if (argc == 4 && mode == "live") return live(Build{argv[2]}, std::atol(argv[3]));
  std::fprintf(stderr,
               "usage: tool-probe latency BUILD COUNT SPACING_US | startup BUILD REPS | idle BUILD SECONDS |"
               " live BUILD COUNT\n");
  return 2;
}
