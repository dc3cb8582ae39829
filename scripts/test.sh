#!/usr/bin/env bash
# Runs every test stage, each one even when an earlier one failed, then
# prints one line per stage ("STAGE: passed|FAILED (N s)", with the tests
# that failed below it) and exits 1 if any stage failed:
#   ordinary    build/ (RelWithDebInfo) and its ctest suite
#   sanitizer   build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer,
#               leak checking) and its ctest suite
#   whole-tool  the scripted runs of the real programs (ctest label e2e,
#               e2e/*.sh; the valgrind run in build/ only), in both trees at
#               once; the two suites above leave them out
#   fuzz        every fuzz target briefly on its corpus (fuzz/run.sh 5)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test || { echo "setup: FAILED (nothing was tested)"; exit 1; }
jobs=$(nproc)

sanitizer_env=(
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
)

# run_ctest TREE [ctest options...]: the tree's suite (with the sanitizers'
# settings in build-asan/), and a fresh record of what failed.
run_ctest() {
  local tree=$1
  shift
  local settings=()
  [[ "$tree" == "$root/build-asan" ]] && settings=("${sanitizer_env[@]}")
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  (cd "$tree" && env "${settings[@]}" ctest --output-on-failure -j "$jobs" "$@")
}

# failed_tests TREE [NOTE]: one line per test that failed in the tree's last
# ctest run, from ctest's own record.
failed_tests() {
  local record=$1/Testing/Temporary/LastTestsFailed.log
  [[ -s "$record" ]] && sed "s|^[0-9]*:\\(.*\\)|  failed: \\1${2:+ ($2)}|" "$record"
  return 0
}

ordinary_built=false
asan_built=false
details=()  # lines shown under the current stage's summary line

stage_ordinary() {
  "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ||
    { details+=("  build/ did not build"); return 1; }
  ordinary_built=true
  run_ctest "$root/build" -LE e2e && return 0
  details+=("$(failed_tests "$root/build")")
  return 1
}

stage_sanitizer() {
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_BENCH=OFF ||
    { details+=("  build-asan/ did not build"); return 1; }
  asan_built=true
  run_ctest "$root/build-asan" -LE e2e && return 0
  details+=("$(failed_tests "$root/build-asan")")
  return 1
}

# Both trees at once: the runs mostly wait on the tool's own clock. Each
# tree's output is shown whole once both are done.
stage_whole_tool() {
  local result=0 tree name pid status
  local -A pids=()
  for name in build build-asan; do
    tree=$root/$name
    if [[ $name == build && $ordinary_built == false ]] || [[ $name == build-asan && $asan_built == false ]]; then
      details+=("  $name/ did not build: its runs were not made")
      result=1
      continue
    fi
    run_ctest "$tree" -L e2e >"$tree/whole-tool.log" 2>&1 &
    pids[$name]=$!
  done
  for name in build build-asan; do
    [[ -n "${pids[$name]:-}" ]] || continue
    status=0
    wait "${pids[$name]}" || status=$?
    echo "-- $name/"
    cat "$root/$name/whole-tool.log"
    if [[ $status -ne 0 ]]; then
      result=1
      details+=("$(failed_tests "$root/$name" "$name/")")
    fi
  done
  return "$result"
}

stage_fuzz() {
  "$root/fuzz/run.sh" 5
}

summary=()
any_failed=0
# run_stage NAME TITLE FUNCTION
run_stage() {
  local name=$1 title=$2 function=$3 started=$SECONDS result=passed line
  echo "== $name: $title"
  details=()
  "$function" || result=FAILED
  [[ $result == passed ]] || any_failed=1
  summary+=("$name: $result ($((SECONDS - started)) s)")
  for line in "${details[@]}"; do [[ -n "$line" ]] && summary+=("$line"); done
  return 0
}

run_stage ordinary "build/ and its tests" stage_ordinary
run_stage sanitizer "build-asan/ (ASan + UBSan + LSan) and its tests" stage_sanitizer
run_stage whole-tool "the scripted runs of the real programs (ctest -L e2e) in build/ and build-asan/" stage_whole_tool
run_stage fuzz "the fuzz targets, briefly (fuzz/run.sh SECONDS for a longer run)" stage_fuzz

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$any_failed"
