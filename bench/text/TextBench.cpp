// Formatting throughput for typical formats, and the console log's cost per
// line next to a bare write(2) of the same bytes, both to /dev/null; then the
// Unicode layer beside ICU (which the bench alone links): UTF-16 to UTF-8 of
// a 100-unit line, ASCII and mixed, and case-insensitive comparison. The last
// lines printed are the ratios (the log's goal is at most 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "bench/DescriptorToNull.h"
#include "text/Unicode.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"

namespace {

// The static local is built on the first call and shared from then on, so the loops that use it
// time formatting or logging rather than making the argument. Nothing here releases it.
VxString* shortString() {
  static VxString* const string = VxString::makeConstant("observer");
  return string;
}

// One iteration's work: allocate, format and release, so the string's whole life is in the
// measured time. The arguments travel as C varargs, so each must have the type its specifier
// reads, as 7ul does for %lu.
void formatAndRelease(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* string = VxString::alloc()->initWithFormat(format, arguments);
  va_end(arguments);
  // Makes the result count as used, so the optimizer can't treat the formatting as dead work.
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
  // By printf rules 99.44 under %5.1f is padded to " 99.4" and %% gives one percent sign, so the
  // text is "key=-42 ( 99.4%) observer 7".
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

// A user-info value nested `depth` arrays deep around a dictionary of a few
// numbers and strings, written with %@ as the console log writes a plan's
// values: the cost should grow with the text, not with depth times text.
VxObject* nestedValue(int depth) {
  // The two numbers come from alloc and are owned here until released below; the strings are
  // constants and are not released.
  VxObject* values[] = {VxString::makeConstant("fast"), VxNumber::alloc()->initWithInt64(-42),
                        VxNumber::alloc()->initWithDouble(0.25)};
  VxString* keys[] = {VxString::makeConstant("mode"), VxString::makeConstant("delta"),
                      VxString::makeConstant("ratio")};
  // The arrays are parallel: values[i] is stored under keys[i], so both need the same order and
  // length 3.
  VxObject* value = VxDictionary::alloc()->initWithObjects(values, keys, 3);
  values[1]->release();
  values[2]->release();
  // Each pass wraps the value so far as the second element of a new array. Depth 2 gives [client,
  // [client, {dictionary}]]; depth 0 gives the bare dictionary.
  for (int level = 0; level < depth; ++level) {
    VxObject* elements[] = {VxString::makeConstant("client"), value};
    VxObject* outer = VxArray::alloc()->initWithObjects(elements, 2);
    // Must come after the array is made: from here the array's hold alone keeps the inner value
    // alive, so releasing the outermost object lets go of the whole chain.
    value->release();
    value = outer;
  }
  // The caller owns the result and must release it once.
  return value;
}

void BM_FormatNestedValue(benchmark::State& state) {
  // Built once ahead of the loop, so only the formatting is timed.
  VxObject* value = nestedValue(static_cast<int>(state.range(0)));
  for (auto _ : state) formatAndRelease(VXSTR("     %@"), value);
  value->release();
}
BENCHMARK(BM_FormatNestedValue)->Arg(1)->Arg(8)->Arg(64);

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
    // Yields "level 5 for plan-observer", 25 ASCII bytes, well inside the 256-byte buffer. The
    // string is created anew each time and released at the end of the iteration.
    KvStringRef string = create(KVSTR("level %d for %s"), 5, "plan-observer");
    KvIndex used = 0;
    KvStringGetBytes(string, KvRange{0, KvStringGetLength(string)}, kKvStringEncodingUTF8, 0, false,
                     reinterpret_cast<uint8_t*>(buffer), sizeof buffer, &used);
    benchmark::DoNotOptimize(used);
    KvRelease(string);
  }
}
BENCHMARK(BM_KvFormatUtf8Out);

// One real log line of the benchmarked call, as bytes, for the bare write.
std::string sampleLine() {
  // Points descriptor 2 at a pipe for a single VxLog call, then reads the line back. Nobody reads
  // while the log writes, which works because one short line fits in the pipe's buffer.
  int fds[2];
  if (pipe(fds) != 0) return std::string(60, 'x');
  const int saved = dup(2);
  dup2(fds[1], 2);
  VxLog(VXSTR("     %@"), shortString());
  // Restoring descriptor 2 also drops its copy of the pipe's write end. With fds[1] closed as
  // well, no writer is left here, so the read below returns 0 instead of blocking if nothing was
  // logged.
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  char buffer[512];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // An empty or failed read falls back to 60 filler bytes, so the bare write still has something
  // to send.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(60, 'x');
}

void BM_VxLogObject(benchmark::State& state) {
  bench::DescriptorToNull redirect(2);
  for (auto _ : state) VxLog(VXSTR("     %@"), shortString());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VxLogObject);

void BM_BareWriteOfTheSameLine(benchmark::State& state) {
  // Taken before the redirect and outside the loop, so the pipe work isn't timed.
  const std::string line = sampleLine();
  // Shows the size written beside the timing; 60 can also mean that the filler was used.
  state.counters["bytes"] = static_cast<double>(line.size());
  bench::DescriptorToNull redirect(2);
  for (auto _ : state) benchmark::DoNotOptimize(write(2, line.data(), line.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWriteOfTheSameLine);

// ---- the Unicode layer beside ICU ----------------------------------------

// 100 UTF-16 units each: a plain log line, and one with Latin-1, Greek, CJK
// and a pair.
const std::u16string kAsciiLine =
    u"2026-01-01 12:00:00.000 plan-observer[4242:4242] New Sync Plan Started: 12 files, 3 folders, 0 errs.";
const std::u16string kMixedLine =
    u"Plan \u00ABDocuments\u00BB \u2014 caf\u00E9.txt, \u65E5\u672C\u8A9E.md, \U0001F600.png, "
    u"\u03A3\u03BF\u03C6\u03AF\u03B1/\u00FCber.odt: 3 von 12 Dateien \u00FCbertragen, Stand 1:00";

// A UTF-16 unit needs at most 3 bytes of UTF-8 (a pair needs 4 for its two units), so 100 units
// take at most 300 bytes and 512 never cuts the output. The mixed line takes 120.
void utf16ToUtf8Layer(benchmark::State& state, const std::u16string& line) {
  char buffer[512];
  for (auto _ : state) {
    vx::unicode::Converted done = vx::unicode::utf16ToUtf8Bounded(line, buffer, sizeof buffer);
    benchmark::DoNotOptimize(done);
    // Forces the bytes in the buffer to be treated as read, so the stores can't be dropped.
    benchmark::ClobberMemory();
  }
}

void utf16ToUtf8Icu(benchmark::State& state, const std::u16string& line) {
  char buffer[512];
  for (auto _ : state) {
    int32_t length = 0;
    // Reset in each iteration because ICU functions return at once when handed a failure code,
    // which would make later iterations look almost free.
    UErrorCode error = U_ZERO_ERROR;
    // U+FFFD would stand in for an unpaired surrogate; the null pointer declines the count of such
    // substitutions.
    u_strToUTF8WithSub(buffer, sizeof buffer, &length, reinterpret_cast<const UChar*>(line.data()),
                       static_cast<int32_t>(line.size()), 0xFFFD, nullptr, &error);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
}

// The closing ratios look these benchmarks up by name, as "BM_", a stem, then "Layer" or "Icu".
// Renaming one without the stem list in printLayerRatios silently drops its ratio.
void BM_Utf16ToUtf8AsciiLayer(benchmark::State& state) { utf16ToUtf8Layer(state, kAsciiLine); }
BENCHMARK(BM_Utf16ToUtf8AsciiLayer);
void BM_Utf16ToUtf8AsciiIcu(benchmark::State& state) { utf16ToUtf8Icu(state, kAsciiLine); }
BENCHMARK(BM_Utf16ToUtf8AsciiIcu);
void BM_Utf16ToUtf8MixedLayer(benchmark::State& state) { utf16ToUtf8Layer(state, kMixedLine); }
BENCHMARK(BM_Utf16ToUtf8MixedLayer);
void BM_Utf16ToUtf8MixedIcu(benchmark::State& state) { utf16ToUtf8Icu(state, kMixedLine); }
BENCHMARK(BM_Utf16ToUtf8MixedIcu);

// Two texts equal ignoring case, so the whole of each is compared.
const std::u16string kAsciiName = u"com.example.PlanObserver.Preferences";
const std::u16string kAsciiNameOtherCase = u"COM.EXAMPLE.planobserver.preferences";
const std::u16string kMixedName = u"Stra\u00DFe \u039F\u0394\u039F\u03A3 \uFB01le \u00C9t\u00E9";
const std::u16string kMixedNameOtherCase = u"STRASSE \u03BF\u03B4\u03BF\u03C2 FILE \u00E9T\u00C9";

void compareLayer(benchmark::State& state, const std::u16string& a, const std::u16string& b) {
  for (auto _ : state) benchmark::DoNotOptimize(vx::unicode::compareCaseFolded(a, b));
}

void compareIcu(benchmark::State& state, const std::u16string& a, const std::u16string& b) {
  for (auto _ : state) {
    UErrorCode error = U_ZERO_ERROR;
    // The default option folds without the special Turkic treatment of dotted and dotless i.
    benchmark::DoNotOptimize(u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                              reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                                              U_FOLD_CASE_DEFAULT, &error));
  }
}

void BM_CaseCompareAsciiLayer(benchmark::State& state) { compareLayer(state, kAsciiName, kAsciiNameOtherCase); }
BENCHMARK(BM_CaseCompareAsciiLayer);
void BM_CaseCompareAsciiIcu(benchmark::State& state) { compareIcu(state, kAsciiName, kAsciiNameOtherCase); }
BENCHMARK(BM_CaseCompareAsciiIcu);
void BM_CaseCompareMixedLayer(benchmark::State& state) { compareLayer(state, kMixedName, kMixedNameOtherCase); }
BENCHMARK(BM_CaseCompareMixedLayer);
void BM_CaseCompareMixedIcu(benchmark::State& state) { compareIcu(state, kMixedName, kMixedNameOtherCase); }
BENCHMARK(BM_CaseCompareMixedIcu);

// Keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The library calls this as results come in. A later run of the same name replaces the earlier
  // time, and the base class call still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    auto log = times_.find("BM_VxLogObject");
    auto write = times_.find("BM_BareWriteOfTheSameLine");
    // A command-line filter can leave either benchmark out; then no ratio is printed. The check on
    // the time avoids dividing by zero.
    if (log == times_.end() || write == times_.end() || write->second <= 0) return;
    std::printf("VxLog(\"     %%@\") / bare write(2) of the same line: %.2fx (goal <= 2x)\n",
                log->second / write->second);
  }
  // The layer's time over ICU's for each pair that ran.
  void printLayerRatios() const {
    for (const char* name : {"Utf16ToUtf8Ascii", "Utf16ToUtf8Mixed", "CaseCompareAscii", "CaseCompareMixed"}) {
      auto layer = times_.find(std::string("BM_") + name + "Layer");
      auto icu = times_.find(std::string("BM_") + name + "Icu");
      // Skips just this pair, so the others still print.
      if (layer == times_.end() || icu == times_.end() || icu->second <= 0) continue;
      std::printf("%s: layer / ICU %.2fx\n", name, layer->second / icu->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both ratio printers read times_, which is filled during the run, so they must come after it.
  reporter.printRatio();
  reporter.printLayerRatios();
  benchmark::Shutdown();
  return 0;
}
