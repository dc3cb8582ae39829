// Formatting throughput for typical formats, and the console log's cost per
// line next to a bare write(2) of the same bytes, both to /dev/null. The last
// line printed is the ratio of the two (the goal is at most 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "vexbase/Kovex.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"

namespace {

VxString* shortString() {
  static VxString* const string = VxString::makeConstant("observer");
  return string;
}

void formatAndRelease(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* string = VxString::alloc()->initWithFormat(format, arguments);
  va_end(arguments);
  benchmark::DoNotOptimize(string);
  string->release();
}

void BM_FormatPlainText(benchmark::State& state) {
  for (auto _ : state) formatAndRelease(VXSTR("New Sync Plan Started"));
}
BENCHMARK(BM_FormatPlainText);

void BM_FormatObject(benchmark::State& state) {
  for (auto _ : state) formatAndRelease(VXSTR("     %@"), shortString());
}
BENCHMARK(BM_FormatObject);

void BM_FormatMixed(benchmark::State& state) {
  for (auto _ : state) formatAndRelease(VXSTR("%s=%d (%5.1f%%) %@ %lu"), "key", -42, 99.44, shortString(), 7ul);
}
BENCHMARK(BM_FormatMixed);

void BM_FormatAssertion(benchmark::State& state) {
  for (auto _ : state) {
    formatAndRelease(VXSTR("Assertion failure in %@(), %@:%d: %@"), VXSTR("YSMainUTF8"), VXSTR("YSMainInternal.mm"),
                     154, VXSTR("could not instantiate UTF-8 for argument"));
  }
}
BENCHMARK(BM_FormatAssertion);

void BM_KvFormatUtf8Out(benchmark::State& state) {
  // The core library's road: format, size, convert.
  auto create = [](KvStringRef format, ...) {
    va_list arguments;
    va_start(arguments, format);
    KvStringRef string = KvStringCreateWithFormatAndArguments(kKvAllocatorDefault, nullptr, format, arguments);
    va_end(arguments);
    return string;
  };
  char buffer[256];
  for (auto _ : state) {
    KvStringRef string = create(KVSTR("level %d for %s"), 5, "plan-observer");
    KvIndex used = 0;
    KvStringGetBytes(string, KvRange{0, KvStringGetLength(string)}, kKvStringEncodingUTF8, 0, false,
                     reinterpret_cast<uint8_t*>(buffer), sizeof buffer, &used);
    benchmark::DoNotOptimize(used);
    KvRelease(string);
  }
}
BENCHMARK(BM_KvFormatUtf8Out);

// Standard error points at /dev/null while a log benchmark runs.
class StandardErrorToNull {
 public:
  StandardErrorToNull() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
  }
  ~StandardErrorToNull() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

// One real log line of the benchmarked call, as bytes, for the bare write.
std::string sampleLine() {
  int fds[2];
  if (pipe(fds) != 0) return std::string(60, 'x');
  const int saved = dup(2);
  dup2(fds[1], 2);
  VxLog(VXSTR("     %@"), shortString());
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  char buffer[512];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(60, 'x');
}

void BM_VxLogObject(benchmark::State& state) {
  StandardErrorToNull redirect;
  for (auto _ : state) VxLog(VXSTR("     %@"), shortString());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VxLogObject);

void BM_BareWriteOfTheSameLine(benchmark::State& state) {
  const std::string line = sampleLine();
  state.counters["bytes"] = static_cast<double>(line.size());
  StandardErrorToNull redirect;
  for (auto _ : state) benchmark::DoNotOptimize(write(2, line.data(), line.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWriteOfTheSameLine);

// Keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    auto log = times_.find("BM_VxLogObject");
    auto write = times_.find("BM_BareWriteOfTheSameLine");
    if (log == times_.end() || write == times_.end() || write->second <= 0) return;
    std::printf("VxLog(\"     %%@\") / bare write(2) of the same line: %.2fx (goal <= 2x)\n",
                log->second / write->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
