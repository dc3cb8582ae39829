#!/usr/bin/env bash
# test.sh [STAGE...]: runs every test stage (or the named ones, in this
# order), each one even when an earlier one failed. It prints a line when a
# stage starts and one with its result (with the tests that failed, or the
# last lines of a build that failed, below it), writes each stage's whole
# output to build-logs/STAGE.log, and ends with the summary: one line per
# stage ("STAGE: passed|FAILED|skipped (N s)" and what it names below it),
# the time of the whole and the count of stages. Exits 1 if any stage
# failed.
#
# A stage that cannot run on this machine (the package and trixie stages
# without root, the dbus-broker stage without dbus-broker or a way to make
# its mount namespace, the faults stage without a working strace, the
# service stage without root, cgroup v2 or systemd) is
# skipped, with its reason in the summary. Under CI=true every stage must
# run: one that cannot fails with that reason.
#
# A stage that runs a tree which its own stage did not build in this run
# takes the tree as an earlier run left it. The stages:
#   ordinary    build/ (RelWithDebInfo) and its ctest suite
#   sanitizer   build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer,
#               leak checking) and its ctest suite
#   package-config
#               build-package-config/, built as the Debian package builds
#               it (dpkg-buildflags with hardening=+all, the private
#               VX_LIBDIR lib/<multiarch>/plan-observer, Debian's shared C++
#               runtime), and its ctest suite
#   whole-tool  the scripted runs of the real programs (ctest label e2e,
#               e2e/cases/*.sh; the valgrind run not in build-asan/), in the three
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
#   service     the user unit under a real systemd user manager of its own
#               (scripts/service-test.sh), isolated from the machine: the
#               installation of build-package-config/ (cmake --install) on
#               this machine, with a persistent journal, and at the same
#               time, in a pristine Debian 13 root with the test set, the
#               tree built and installed in /usr there, with a journal in
#               memory; each one's log in build-logs/service-RELEASE.log
#   trixie      the ordinary, sanitizer and whole-tool stages again, in a
#               pristine Debian 13 root made with debootstrap, with the test
#               set installed (scripts/debian-root.sh), on a copy of this
#               tree; its output in build-logs/trixie.log, the root's own
#               stage logs in build-logs/trixie/
#   package     for Debian 12 and for Debian 13 at once: the .deb built by
#               that release (here, or in a root of it), then installed,
#               run, read and purged in a pristine root of that release
#               (scripts/package-root-test.sh --suite SUITE)
#   fuzz        every fuzz target briefly on its corpus (fuzz/run.sh 5)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=(ordinary sanitizer package-config whole-tool dbus-broker faults service trixie package fuzz)
for stage in "$@"; do
  [[ " ${stages[*]} " == *" $stage "* ]] || { echo "test.sh: no stage '$stage' (stages: ${stages[*]})" >&2; exit 2; }
done
logs=$root/build-logs
mkdir -p "$logs"
# The packages' installation, when anything is missing, into a log of its
# own (sudo asks for a password on the terminal, not on standard error).
if ! "$root/scripts/setup.sh" test >"$logs/setup.log" 2>&1; then
  echo "setup: FAILED (nothing was tested); its last lines (all of them in build-logs/setup.log):"
  tail -n 15 "$logs/setup.log" | sed 's/^/  /'
  exit 1
fi
[[ -s "$logs/setup.log" ]] && echo "setup: installed what the test set lacked (build-logs/setup.log)"
jobs=$(nproc)
ci=false
[[ ${CI:-} == true ]] && ci=true

sanitizer_env=(
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
)

# shown PATH: PATH as the summary names it, from the tree's top.
shown() { echo "${1#"$root"/}"; }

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

# failed_tests TREE LOG [NOTE]: one line per test that failed in the tree's
# last ctest run, from ctest's own record, and the log that holds their
# output (or, when ctest recorded none, that the suite itself failed).
failed_tests() {
  local record=$1/Testing/Temporary/LastTestsFailed.log
  if [[ -s "$record" ]]; then
    sed "s|^[0-9]*:\\(.*\\)|  failed: \\1${3:+ ($3)}|" "$record"
  else
    echo "  the suite of $(shown "$1")/ failed before any test did${3:+ ($3)}"
  fi
  echo "  log: $(shown "$2")"
}

# ran_tests LOG: how many tests ctest ran, from its closing line in LOG.
ran_tests() {
  sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$1" | tail -n 1
}

# build_failed TREE: the lines shown for a tree that did not build: the
# first failed step of the build and what followed it, else the last lines.
build_failed() {
  local lines
  details+=("  $(shown "$1")/ did not build; log: $(shown "$stage_log")")
  # The compiler's command line, which follows ninja's FAILED line, is long
  # and stays in the log.
  lines=$(awk '
    /^FAILED: / { found = 1; print; n++; command = 1; next }
    command && length($0) > 200 { print "(its command line is in the log)"; command = 0; n++; next }
    { command = 0 }
    found && n < 25 { print; n++ }' "$stage_log")
  [[ -n "$lines" ]] || lines=$(tail -n 15 "$stage_log")
  details+=("$(sed 's/^/    /' <<<"$lines")")
}

ordinary_built=false
asan_built=false
package_config_built=false
details=()     # lines shown under the current stage's result
part_cannot=() # the parts of the current stage that cannot run here
stage_log=""   # the current stage's log
stage_count="" # what the current stage ran, when not one ctest suite ("N runs")

# cannot_run_part WHAT REASON: a part of the stage cannot run on this
# machine: skipped, or under CI=true a failure.
cannot_run_part() { part_cannot+=("$1: $2"); }

# broker_missing: why the runs on dbus-broker cannot be made here, if so.
broker_missing() {
  local program package
  for program in dbus-broker-launch:dbus-broker systemd-socket-activate:systemd unshare:util-linux; do
    package=${program#*:} program=${program%:*}
    command -v "$program" >/dev/null && continue
    if [[ $package == dbus-broker && -d /run/systemd/system ]]; then
      echo "dbus-broker is not installed (scripts/setup.sh leaves it out on a machine booted with systemd:" \
        "it would become its bus at the next boot)"
    else
      echo "$program is not installed (package $package; scripts/setup.sh test installs it)"
    fi
    return 0
  done
  # Without root, scripts/private-journal.sh maps it in a user namespace.
  if [[ $(id -u) -ne 0 ]] && ! unshare --map-root-user --mount true 2>/dev/null; then
    echo "needs root, or user namespaces (unshare --map-root-user) for its private journal socket"
  fi
}

# strace_missing: why the fault runs cannot be made here, if so.
strace_missing() {
  if ! command -v strace >/dev/null; then
    echo "strace is not installed (scripts/setup.sh test installs it)"
  elif ! strace -f -o /dev/null true 2>/dev/null; then
    echo "strace cannot trace a program here (ptrace is not allowed)"
  fi
}

# root_missing: why a stage of throw-away Debian roots cannot run, if so.
root_missing() {
  [[ $(id -u) -eq 0 ]] ||
    echo "needs root: its throw-away Debian roots are made with debootstrap and entered with unshare and chroot"
}

stage_ordinary() {
  "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || { build_failed "$root/build"; return 1; }
  ordinary_built=true
  run_ctest "$root/build" -LE e2e && return 0
  details+=("$(failed_tests "$root/build" "$stage_log")")
  return 1
}

stage_sanitizer() {
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_BENCH=OFF ||
    { build_failed "$root/build-asan"; return 1; }
  asan_built=true
  run_ctest "$root/build-asan" -LE e2e && return 0
  details+=("$(failed_tests "$root/build-asan" "$stage_log")")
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
      { details+=("  dpkg-buildflags failed; log: $(shown "$stage_log")"); return 1; }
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
    { build_failed "$root/build-package-config"; return 1; }
  package_config_built=true
  run_ctest "$root/build-package-config" -LE e2e && return 0
  details+=("$(failed_tests "$root/build-package-config" "$stage_log")")
  return 1
}

# tree_built NAME: whether the stage that builds tree NAME built it, or,
# when that stage was not named, whether an earlier run built it; when
# not, the line that says so is added below the stage's result.
tree_built() {
  local built stage
  case $1 in
    build) built=$ordinary_built stage=ordinary ;;
    build-asan) built=$asan_built stage=sanitizer ;;
    build-package-config) built=$package_config_built stage=package-config ;;
  esac
  $built && return 0
  if selected "$stage"; then
    details+=("  $1/ did not build (stage $stage): nothing was run in it")
    return 1
  fi
  [[ -x "$root/$1/bin/plan-observer" ]] && return 0
  details+=("  $1/ is not built: nothing was run in it (scripts/test.sh $stage builds it)")
  return 1
}

# The three trees at once: the runs mostly wait on the tool's own clock.
# Each tree's runs into a log of their own. A run that names some of the
# stages that build the trees runs in those trees alone.
stage_whole_tool() {
  local result=0 name status log count total=0
  local -A pids=()
  local trees=()
  selected_by_name ordinary && trees+=(build)
  selected_by_name sanitizer && trees+=(build-asan)
  selected_by_name package-config && trees+=(build-package-config)
  [[ ${#trees[@]} -gt 0 ]] || trees=(build build-asan build-package-config)
  for name in "${trees[@]}"; do
    if ! tree_built "$name"; then
      result=1
      continue
    fi
    run_ctest "$root/$name" -L e2e >"$logs/whole-tool-$name.log" 2>&1 &
    pids[$name]=$!
  done
  for name in build build-asan build-package-config; do
    [[ -n "${pids[$name]:-}" ]] || continue
    status=0
    wait "${pids[$name]}" || status=$?
    log=$logs/whole-tool-$name.log
    count=$(ran_tests "$log")
    echo "$name/: exit $status, ${count:-no} runs; log $(shown "$log")"
    total=$((total + ${count:-0}))
    stage_count="$total tests"
    if [[ $status -ne 0 ]]; then
      result=1
      details+=("$(failed_tests "$root/$name" "$log" "$name/")")
    fi
  done
  return "$result"
}

# The whole suite on dbus-broker. The launcher's log lines are kept in
# build-logs/dbus-broker-journal.log.
stage_dbus_broker() {
  local tree=$root/build-package-config journal=$logs/dbus-broker-journal.log
  tree_built build-package-config || return 1
  rm -f "$journal" "$tree/Testing/Temporary/LastTestsFailed.log"
  "$root/scripts/private-journal.sh" "$tree/e2e/e2e_log_sink" "$journal" \
    env VX_TEST_BUS=dbus-broker bash -c 'cd "$0" && ctest --output-on-failure -j "$1"' "$tree" "$jobs" && return 0
  details+=("$(failed_tests "$tree" "$stage_log" "on dbus-broker")")
  return 1
}

# fault_words LOG DAEMON: scripts/fault-test.sh's closing summary in words
# (what ran, each outcome and how many), and its faulty runs.
fault_words() {
  local log=$1 daemon=$2
  if ! grep -q -E '^fault-test: [0-9]+ runs of the tool' "$log"; then
    echo "  on $daemon: no summary of the runs; log: $(shown "$log")"
    return
  fi
  sed -n -E "/^fault-test: [0-9]+ runs of the tool/,\$ {
    s|^fault-test: (.*):\$|  on $daemon: \1 (log: $(shown "$log")):|p
    t
    s|^  |    |p
  }" "$log"
  grep '^  faulty: ' "$log" | sed "s/\$/ (on $daemon)/"
}

# The fault runs on dbus-daemon and on dbus-broker at the same time (the
# broker's inside scripts/private-journal.sh), each into its own folder and
# log.
stage_faults() {
  local tree=$root/build-package-config result=0 daemon status reason runs total=0
  local -A pids=() logs_of=([dbus-daemon]=$logs/faults-dbus-daemon.log [dbus-broker]=$logs/faults-dbus-broker.log)
  tree_built build-package-config || return 1
  rm -f "${logs_of[@]}"
  "$root/scripts/fault-test.sh" "$tree" "$tree/fault-runs" >"${logs_of[dbus-daemon]}" 2>&1 &
  pids[dbus-daemon]=$!
  reason=$(broker_missing)
  if [[ -n "$reason" ]]; then
    cannot_run_part "the runs on dbus-broker" "$reason"
  else
    "$root/scripts/private-journal.sh" "$tree/e2e/e2e_log_sink" "$logs/faults-dbus-broker-journal.log" \
      env VX_TEST_BUS=dbus-broker "$root/scripts/fault-test.sh" "$tree" "$tree/fault-runs-broker" \
      >"${logs_of[dbus-broker]}" 2>&1 &
    pids[dbus-broker]=$!
  fi
  for daemon in dbus-daemon dbus-broker; do
    [[ -n "${pids[$daemon]:-}" ]] || continue
    status=0
    wait "${pids[$daemon]}" || status=$?
    echo "on $daemon: exit $status; log $(shown "${logs_of[$daemon]}")"
    runs=$(sed -n 's/^fault-test: \([0-9]*\) runs, .* at a time$/\1/p' "${logs_of[$daemon]}")
    total=$((total + ${runs:-0}))
    stage_count="$total runs"
    details+=("$(fault_words "${logs_of[$daemon]}" "$daemon")")
    [[ $status -eq 0 ]] && continue
    result=1
    grep -q '^  faulty: ' "${logs_of[$daemon]}" ||
      details+=("  scripts/fault-test.sh exited $status on $daemon; its last lines:" "$(tail -n 5 "${logs_of[$daemon]}" | sed 's/^/    /')")
  done
  return "$result"
}

# service_missing: why the unit cannot run under a systemd of its own here,
# if so (no root, cgroup v2, namespaces or systemd).
service_missing() { "$root/scripts/service-test.sh" --missing; }

# service_words LOG RELEASE: the checks of a run of scripts/service-test.sh
# that failed, and its closing lines when it ended before its checks.
service_words() {
  local log=$1 release=$2
  awk -v release="$release" '/^FAIL: / { print "  failed on " release ": " substr($0, 7, 200) }' "$log"
  if ! grep -q -E '^(ok|FAIL): ' "$log"; then
    echo "  on $release: no check ran; its last lines:"
    tail -n 5 "$log" | sed 's/^/    /'
  fi
}

# The installation of build-package-config/ on this machine, and the tree
# built in a Debian 13 root and installed there, at the same time.
stage_service() {
  local result=0 status release prefix checks=0
  local -A pids=() logs_of=([host]=$logs/service-host.log [trixie]=$logs/service-trixie.log)
  local -A names=([host]="$(. /etc/os-release && echo "$PRETTY_NAME")" [trixie]="Debian 13 (trixie root)")
  tree_built build-package-config || return 1
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/vx-service-prefix.XXXXXX")
  chmod 0755 "$prefix"
  if ! cmake --install "$root/build-package-config" --prefix "$prefix" >"${logs_of[host]}" 2>&1; then
    details+=("  cmake --install of build-package-config/ failed; log: $(shown "${logs_of[host]}")")
    rm -rf "$prefix"
    return 1
  fi
  "$root/scripts/service-test.sh" "$prefix" --journal persistent >>"${logs_of[host]}" 2>&1 &
  pids[host]=$!
  (
    tarball=$("$root/scripts/debian-root.sh" prepared trixie) || exit 1
    "$root/scripts/debian-root.sh" run "$tarball" --project --timeout 1200 '
      scripts/build.sh /root/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=OFF -DVX_BENCH=OFF \
        >/tmp/build.log 2>&1 || { tail -n 30 /tmp/build.log; exit 1; }
      cmake --install /root/build --prefix /usr >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
      bash scripts/service-test.sh /usr --journal volatile'
  ) >"${logs_of[trixie]}" 2>&1 &
  pids[trixie]=$!
  for release in host trixie; do
    status=0
    wait "${pids[$release]}" || status=$?
    echo "${names[$release]}: exit $status; log $(shown "${logs_of[$release]}")"
    checks=$((checks + $(grep -c -E '^(ok|FAIL): ' "${logs_of[$release]}")))
    stage_count="$checks checks"
    [[ $status -eq 0 ]] && continue
    result=1
    details+=("$(service_words "${logs_of[$release]}" "${names[$release]}")")
  done
  rm -rf "$prefix"
  return "$result"
}

# Debian 13's own compiler, libraries and bus daemon under the suites that
# the stages above run here. The root's summary lines are shown under the
# stage's, and its logs are kept in build-logs/trixie/.
stage_trixie() {
  local tarball status=0 inner=$logs/trixie
  rm -rf "$inner" && mkdir -p "$inner"
  tarball=$("$root/scripts/debian-root.sh" prepared trixie) ||
    { details+=("  no Debian 13 root with the test set: nothing was run; log: $(shown "$stage_log")"); return 1; }
  "$root/scripts/debian-root.sh" run "$tarball" --project --out "$inner" --timeout 2400 \
    'status=0; bash scripts/test.sh ordinary sanitizer whole-tool || status=$?
     cp -r build-logs/. /root/out/ 2>/dev/null; exit $status' || status=$?
  details+=("$(sed -n '/^== summary/,/^stages: /{/^== summary/d;s|build-logs/|build-logs/trixie/|g;s/^/  /;p}' "$stage_log")")
  [[ $status -eq 0 ]] && return 0
  grep -q '^== summary' "$stage_log" ||
    details+=("  the run in the root ended with $status before its summary; log: $(shown "$stage_log")")
  return 1
}

# Both releases at once, each into its own log.
stage_package() {
  local result=0 suite status log
  local -A pids=() names=([bookworm]="Debian 12" [trixie]="Debian 13")
  for suite in bookworm trixie; do
    "$root/scripts/package-root-test.sh" --suite "$suite" >"$logs/package-$suite.log" 2>&1 &
    pids[$suite]=$!
  done
  for suite in bookworm trixie; do
    status=0
    wait "${pids[$suite]}" || status=$?
    log=$logs/package-$suite.log
    echo "${names[$suite]} ($suite): exit $status; log $(shown "$log")"
    details+=("  ${names[$suite]}: $(grep -m 1 '^Depends: ' "$log" || echo "no package")")
    if [[ $status -ne 0 ]]; then
      result=1
      details+=("  failed: the package on ${names[$suite]}; log: $(shown "$log"); its last lines:"
        "$(tail -n 5 "$log" | sed 's/^/    /')")
    fi
  done
  return "$result"
}

stage_fuzz() {
  local lines
  "$root/fuzz/run.sh" 5 && return 0
  lines=$(grep -A 5 ': FAILED' "$stage_log" || tail -n 10 "$stage_log")
  details+=("$(sed 's/^/  /' <<<"$lines")" "  log: $(shown "$stage_log")")
  return 1
}

# selected STAGE: whether this run runs STAGE; selected_by_name STAGE:
# whether it was named.
selected() { [[ ${#requested[@]} -eq 0 || " ${requested[*]} " == *" $1 "* ]]; }
selected_by_name() { [[ ${#requested[@]} -gt 0 && " ${requested[*]} " == *" $1 "* ]]; }
requested=("$@")

summary=()
declare -A counted=([passed]=0 [failed]=0 [skipped]=0)
any_failed=0
# run_stage NAME TITLE FUNCTION [CHECK]: runs the stage into its log,
# unless CHECK (a function) gives a reason why it cannot run here.
run_stage() {
  local name=$1 title=$2 function=$3 check=${4:-} started=$SECONDS result=passed line reason="" part count
  selected "$name" || return 0
  stage_log=$logs/$name.log
  details=()
  part_cannot=()
  stage_count=""
  [[ -n "$check" ]] && reason=$($check)
  echo "== $name: $title"
  if [[ -n "$reason" ]]; then
    if $ci; then
      result=FAILED
      details+=("  cannot run here, and CI=true needs every stage: $reason")
    else
      result=skipped
      details+=("  $reason")
    fi
  else
    "$function" >"$stage_log" 2>&1 </dev/null || result=FAILED
    for part in "${part_cannot[@]}"; do
      if $ci; then
        result=FAILED
        details+=("  cannot run here, and CI=true needs every stage: $part")
      else
        details+=("  skipped: $part")
      fi
    done
  fi
  case $result in
    passed) counted[passed]=$((counted[passed] + 1)) ;;
    skipped) counted[skipped]=$((counted[skipped] + 1)) ;;
    *) counted[failed]=$((counted[failed] + 1)); any_failed=1 ;;
  esac
  count=$stage_count
  if [[ -z "$count" && -z "$reason" ]]; then
    count=$(ran_tests "$stage_log")
    count=${count:+$count tests}
  fi
  line="$name: $result ($((SECONDS - started)) s${count:+, $count})"
  echo "$line"
  summary+=("$line")
  for line in "${details[@]}"; do
    [[ -n "$line" ]] || continue
    summary+=("$line")
    [[ $result != passed || $line == "  skipped: "* ]] && echo "$line"
  done
  return 0
}

run_stage ordinary "build/ and its tests" stage_ordinary
run_stage sanitizer "build-asan/ (ASan + UBSan + LSan) and its tests" stage_sanitizer
run_stage package-config "build-package-config/ (built as the Debian package is) and its tests" stage_package_config
run_stage whole-tool "the scripted runs of the real programs (ctest -L e2e) in build/, build-asan/ and build-package-config/" stage_whole_tool
run_stage dbus-broker "build-package-config/'s whole suite on dbus-broker" stage_dbus_broker broker_missing
run_stage faults "whole runs with one system call failing in each (strace fault injection)" stage_faults strace_missing
run_stage service "the user unit under a real systemd --user of its own, on this machine and in a Debian 13 root" stage_service service_missing
run_stage trixie "the ordinary, sanitizer and whole-tool stages in a pristine Debian 13 root" stage_trixie root_missing
run_stage package "the Debian package of Debian 12 and of Debian 13, each installed, run and purged in a pristine root of its release" stage_package root_missing
run_stage fuzz "the fuzz targets, briefly (fuzz/run.sh SECONDS for a longer run)" stage_fuzz

echo "== summary (each stage's whole output: build-logs/STAGE.log)"
printf '%s\n' "${summary[@]}"
echo "all: $SECONDS s"
echo "stages: ${counted[passed]} passed, ${counted[failed]} failed, ${counted[skipped]} skipped"
exit "$any_failed"
