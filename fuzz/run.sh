#!/usr/bin/env bash
# fuzz/run.sh [SECONDS [TARGET...]]: builds the fuzz tree (build-fuzz/, clang)
# and runs every fuzz target (or the TARGETs named, e.g. unicode) on its
# committed corpus for SECONDS each (default 5).
# Every committed input is replayed first, so each past crash kept in
# fuzz/corpus/<target>/ is checked again on every run. New inputs that widen
# coverage go to build-fuzz/fuzz-work/<target>/ (not committed); a crash,
# leak, timeout or out-of-memory stops that target, leaves its input in
# build-fuzz/fuzz-artifacts/<target>/, replays it once more for the full
# report (build-fuzz/fuzz-logs/<target>.log.replay) and makes the script exit
# 1. To keep a found input as a regression case, copy it into
# fuzz/corpus/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run.sh [SECONDS [TARGET...]]" >&2; exit 2; }
shift || true
only=("$@")
tree=$root/build-fuzz

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
cmake --build "$tree" --target fuzzers

# The targets' own temporary files (the preferences target's config home),
# in memory where the machine has a tmpfs for it: written for every input.
if [[ -d /dev/shm && -w /dev/shm ]] && tmp=$(mktemp -d /dev/shm/vx-fuzz-tmp.XXXXXX 2>/dev/null); then
  export TMPDIR=$tmp
else
  export TMPDIR=$tree/fuzz-tmp
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
fi
trap 'rm -rf "$TMPDIR"' EXIT
# While searching, each allocation records 5 frames of its caller's stack
# instead of ASan's 30, which in the allocation-heavy targets (dbus) is a
# tenth of what an input costs. A failing input is replayed with the full
# depth (below), so its report still says in full where the memory was
# allocated and freed.
report_options=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0:detect_stack_use_after_return=1
export ASAN_OPTIONS=$report_options:malloc_context_size=5
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unset LSAN_OPTIONS

# The longest input a target is given: 8 kB, and 1 kB for the command line
# and the Unicode layer, whose checks each walk the whole input (a Unicode
# input goes through ICU some thirty times): 1 kB of text holds every
# transition between characters that a longer one does, at an eighth of the
# cost. The unit tests keep the long texts (arguments of 20,000 to 40,000
# units, in a line of over 140,000).
max_len_of() {
  case $1 in
    command_line | unicode) echo 1024 ;;
    *) echo 8192 ;;
  esac
}

failed=()
for binary in "$tree"/fuzz/fuzz_*; do
  [[ -x "$binary" ]] || continue
  target=${binary##*/fuzz_}
  if [[ ${#only[@]} -gt 0 && " ${only[*]} " != *" $target "* ]]; then continue; fi
  corpus=$root/fuzz/corpus/$target
  work=$tree/fuzz-work/$target
  artifacts=$tree/fuzz-artifacts/$target
  mkdir -p "$corpus" "$work" "$artifacts"
  log=$tree/fuzz-logs/$target.log
  mkdir -p "${log%/*}"
  status=0
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  if [[ $status -eq 0 ]]; then
    echo "fuzz $target: ok, ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}"
  else
    echo "fuzz $target: FAILED (exit $status); log $log, input in $artifacts/"
    grep -E 'ERROR:|SUMMARY:|fuzz property broken|Test unit written' "$log" | head -5 | sed 's/^/  /'
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    if [[ -n "$input" && -f "$input" ]]; then
      ASAN_OPTIONS=$report_options timeout 120 "$binary" -timeout=20 -rss_limit_mb=2048 "$input" >"$log.replay" 2>&1 || true
      echo "  the input replayed with full allocation stacks: $log.replay"
    fi
    failed+=("$target")
  fi
done
rm -rf "$TMPDIR"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
