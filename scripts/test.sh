#!/usr/bin/env bash
# test.sh [STAGE...]: runs every test stage (or the named ones, in this
# order), each one even when an earlier one failed, then prints one line per
# stage ("STAGE: passed|FAILED (N s)", with the tests that failed below it)
# and the time of the whole, and exits 1 if any stage failed. A stage that
# runs a tree which its own stage did not build in this run takes the tree
# as an earlier run left it. The stages:
#   ordinary    build/ (RelWithDebInfo) and its ctest suite
#   sanitizer   build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer,
#               leak checking) and its ctest suite
#   package-config
#               build-package-config/, built as the Debian package builds
#               it (dpkg-buildflags with hardening=+all, the private
#               VX_LIBDIR lib/<multiarch>/plan-observer, Debian's shared C++
#               runtime), and its ctest suite
#   whole-tool  the scripted runs of the real programs (ctest label e2e,
#               e2e/*.sh; the valgrind run not in build-asan/), in the three
#               trees at once (in those of the stages above that this run
#               names, when it names any); the suites above leave them out
#   dbus-broker build-package-config/'s whole suite, the scripted runs
#               included, a second time with dbus-broker as the session bus
#               (VX_TEST_BUS=dbus-broker), in a mount namespace whose
#               /run/systemd/journal/socket is a throw-away socket
#               (scripts/private-journal.sh)
#   faults      whole runs of build-package-config/'s tool with a plan, one
#               system call failing in each under strace
#               (scripts/fault-test.sh), on dbus-daemon and on dbus-broker
#               at once
#   trixie      the ordinary, sanitizer and whole-tool stages again, in a
#               pristine Debian 13 root made with debootstrap, with the test
#               set installed (scripts/debian-root.sh), on a copy of this
#               tree; the log in build-package-root/trixie.log
#   package     for Debian 12 and for Debian 13 at once: the .deb built by
#               that release (here, or in a root of it), then installed,
#               run, read and purged in a pristine root of that release
#               (scripts/package-root-test.sh --suite SUITE)
#   fuzz        every fuzz target briefly on its corpus (fuzz/run.sh 5)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=(ordinary sanitizer package-config whole-tool dbus-broker faults trixie package fuzz)
for stage in "$@"; do
  [[ " ${stages[*]} " == *" $stage "* ]] || { echo "test.sh: no stage '$stage' (stages: ${stages[*]})" >&2; exit 2; }
done
"$root/scripts/setup.sh" test || { echo "setup: FAILED (nothing was tested)"; exit 1; }
jobs=$(nproc)

sanitizer_env=(
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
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
package_config_built=false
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

# The flags debian/rules builds with: dpkg-buildflags with hardening=+all,
# CPPFLAGS folded into the compilers' flags as debhelper's CMake build does,
# and the private library folder.
stage_package_config() {
  local flags=() name
  local -A value=()
  for name in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
    value[$name]=$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$name") ||
      { details+=("  dpkg-buildflags failed"); return 1; }
  done
  flags=(
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_BENCH=OFF
    "-DVX_LIBDIR=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/plan-observer"
    "-DCMAKE_C_FLAGS=${value[CFLAGS]} ${value[CPPFLAGS]}"
    "-DCMAKE_CXX_FLAGS=${value[CXXFLAGS]} ${value[CPPFLAGS]}"
    "-DCMAKE_EXE_LINKER_FLAGS=${value[LDFLAGS]}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${value[LDFLAGS]}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${value[LDFLAGS]}"
  )
  "$root/scripts/build.sh" "$root/build-package-config" "${flags[@]}" ||
    { details+=("  build-package-config/ did not build"); return 1; }
  package_config_built=true
  run_ctest "$root/build-package-config" -LE e2e && return 0
  details+=("$(failed_tests "$root/build-package-config")")
  return 1
}

# tree_built NAME: whether the stage that builds tree NAME built it, or,
# when that stage was not named, whether an earlier run built it.
tree_built() {
  local built stage
  case $1 in
    build) built=$ordinary_built stage=ordinary ;;
    build-asan) built=$asan_built stage=sanitizer ;;
    build-package-config) built=$package_config_built stage=package-config ;;
  esac
  $built && return 0
  selected "$stage" && return 1
  [[ -x "$root/$1/bin/plan-observer" ]]
}

# The three trees at once: the runs mostly wait on the tool's own clock.
# Each tree's output is shown whole once all are done. A run that names
# some of the stages that build the trees runs in those trees alone.
stage_whole_tool() {
  local result=0 tree name pid status
  local -A pids=()
  local trees=()
  selected_by_name ordinary && trees+=(build)
  selected_by_name sanitizer && trees+=(build-asan)
  selected_by_name package-config && trees+=(build-package-config)
  [[ ${#trees[@]} -gt 0 ]] || trees=(build build-asan build-package-config)
  for name in "${trees[@]}"; do
    tree=$root/$name
    if ! tree_built "$name"; then
      details+=("  $name/ did not build: its runs were not made")
      result=1
      continue
    fi
    run_ctest "$tree" -L e2e >"$tree/whole-tool.log" 2>&1 &
    pids[$name]=$!
  done
  for name in build build-asan build-package-config; do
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

# The whole suite on dbus-broker. The launcher's log lines are kept in
# build-package-config/broker-journal.log.
stage_dbus_broker() {
  local tree=$root/build-package-config
  tree_built build-package-config || { details+=("  build-package-config/ did not build: nothing was run"); return 1; }
  local program
  for program in dbus-broker-launch systemd-socket-activate unshare; do
    command -v "$program" >/dev/null && continue
    details+=("  $program is not installed: nothing was run (scripts/setup.sh says why dbus-broker may be left out)")
    return 1
  done
  rm -f "$tree/broker-journal.log"
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  "$root/scripts/private-journal.sh" "$tree/e2e/e2e_log_sink" "$tree/broker-journal.log" \
    env VX_TEST_BUS=dbus-broker bash -c 'cd "$0" && ctest --output-on-failure -j "$1"' "$tree" "$jobs" && return 0
  details+=("$(failed_tests "$tree" "on dbus-broker")")
  return 1
}

# The fault runs on dbus-daemon and on dbus-broker at the same time (the
# broker's inside scripts/private-journal.sh), each into its own folder and
# log, shown whole once both are done.
stage_faults() {
  local tree=$root/build-package-config result=0 daemon status
  local -A pids=() logs=([dbus-daemon]=$tree/fault-test.log [dbus-broker]=$tree/fault-test-broker.log)
  tree_built build-package-config || { details+=("  build-package-config/ did not build: nothing was run"); return 1; }
  "$root/scripts/fault-test.sh" "$tree" "$tree/fault-runs" >"${logs[dbus-daemon]}" 2>&1 &
  pids[dbus-daemon]=$!
  rm -f "$tree/broker-fault-journal.log"
  "$root/scripts/private-journal.sh" "$tree/e2e/e2e_log_sink" "$tree/broker-fault-journal.log" \
    env VX_TEST_BUS=dbus-broker "$root/scripts/fault-test.sh" "$tree" "$tree/fault-runs-broker" \
    >"${logs[dbus-broker]}" 2>&1 &
  pids[dbus-broker]=$!
  for daemon in dbus-daemon dbus-broker; do
    status=0
    wait "${pids[$daemon]}" || status=$?
    echo "-- on $daemon"
    cat "${logs[$daemon]}"
    [[ $status -eq 0 ]] && continue
    result=1
    details+=("$(grep '^  faulty: ' "${logs[$daemon]}" | sed "s/\$/ (on $daemon)/" ||
      echo "  scripts/fault-test.sh exited $status on $daemon")")
  done
  return "$result"
}

# Debian 13's own compiler, libraries and bus daemon under the suites that
# the stages above run here. The root's summary lines are shown under the
# stage's.
stage_trixie() {
  local tarball log=$root/build-package-root/trixie.log status=0
  mkdir -p "$root/build-package-root"
  tarball=$("$root/scripts/debian-root.sh" prepared trixie) ||
    { details+=("  no Debian 13 root with the test set: nothing was run"); return 1; }
  "$root/scripts/debian-root.sh" run "$tarball" --project --timeout 2400 \
    'bash scripts/test.sh ordinary sanitizer whole-tool' 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  details+=("$(sed -n '/^== summary$/,/^all: /{/^== summary$/d;s/^/  /;p}' "$log")")
  [[ $status -eq 0 ]] && return 0
  grep -q '^== summary$' "$log" || details+=("  the run in the root ended with $status before its summary (build-package-root/trixie.log)")
  return 1
}

# Both releases at once, each into its own log, shown whole once both are
# done.
stage_package() {
  local result=0 suite status
  local -A pids=() names=([bookworm]="Debian 12" [trixie]="Debian 13")
  mkdir -p "$root/build-package-root"
  for suite in bookworm trixie; do
    "$root/scripts/package-root-test.sh" --suite "$suite" >"$root/build-package-root/package-$suite.log" 2>&1 &
    pids[$suite]=$!
  done
  for suite in bookworm trixie; do
    status=0
    wait "${pids[$suite]}" || status=$?
    echo "-- ${names[$suite]} ($suite)"
    cat "$root/build-package-root/package-$suite.log"
    details+=("  ${names[$suite]}: $(grep -m 1 '^Depends: ' "$root/build-package-root/package-$suite.log" || echo "no package")")
    if [[ $status -ne 0 ]]; then
      result=1
      details+=("  failed: the package on ${names[$suite]} (build-package-root/package-$suite.log)")
    fi
  done
  return "$result"
}

stage_fuzz() {
  "$root/fuzz/run.sh" 5
}

# selected STAGE: whether this run runs STAGE; selected_by_name STAGE:
# whether it was named.
selected() { [[ ${#requested[@]} -eq 0 || " ${requested[*]} " == *" $1 "* ]]; }
selected_by_name() { [[ ${#requested[@]} -gt 0 && " ${requested[*]} " == *" $1 "* ]]; }
requested=("$@")

summary=()
any_failed=0
# run_stage NAME TITLE FUNCTION
run_stage() {
  local name=$1 title=$2 function=$3 started=$SECONDS result=passed line
  selected "$name" || return 0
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
run_stage package-config "build-package-config/ (built as the Debian package is) and its tests" stage_package_config
run_stage whole-tool "the scripted runs of the real programs (ctest -L e2e) in build/, build-asan/ and build-package-config/" stage_whole_tool
run_stage dbus-broker "build-package-config/'s whole suite on dbus-broker" stage_dbus_broker
run_stage faults "whole runs with one system call failing in each (strace fault injection)" stage_faults
run_stage trixie "the ordinary, sanitizer and whole-tool stages in a pristine Debian 13 root" stage_trixie
run_stage package "the Debian package of Debian 12 and of Debian 13, each installed, run and purged in a pristine root of its release" stage_package
run_stage fuzz "the fuzz targets, briefly (fuzz/run.sh SECONDS for a longer run)" stage_fuzz

echo "== summary"
printf '%s\n' "${summary[@]}"
echo "all: $SECONDS s"
exit "$any_failed"
