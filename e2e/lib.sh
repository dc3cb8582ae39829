# The helpers of the whole-tool cases (cases/*.sh, run by run.sh) and of
# fault_run.sh; sourced with the build tree as $1. A case is only its
# commands and what it expects: it starts buses, tools and receivers with
# the functions below, waits with wait_* and checks with expect_*, within
# and fail. Each run gets a private folder, a private session bus, a
# private config home and system-log socket paths of its own (absent unless
# a receiver is started), and everything it started is stopped on exit.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
bin=$build/bin
# The tree's folder of libraries and the tool's module (its VX_LIBDIR): from
# CTest, or read from the tree's cache when a script is run by hand.
if [[ -z "${VX_LIBDIR:-}" ]]; then
  VX_LIBDIR=$(sed -n 's/^VX_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  [[ -n "$VX_LIBDIR" ]] || { echo "FAIL: no VX_LIBDIR in $build/CMakeCache.txt" >&2; exit 1; }
fi
libdir=$build/$VX_LIBDIR
e2ebin=$build/e2e
# This folder and the source tree (for the pages a case reads).
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${e2e%/*}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vx-e2e.XXXXXX")
pids=()
bus_pids=()

cleanup() {
  local p f running
  # The tools first (their pids are in NAME.pid), then what the run started.
  # Only what is still running: the pid of a process already reaped may be
  # another's by now (on a busy machine the pids wrap within a run), and a
  # SIGKILL to it would end some other test's process.
  for f in "$tmp"/*.pid; do
    [[ -f "$f" && ! -e "${f%.pid}.reaped" ]] && kill -9 "$(cat "$f")" 2>/dev/null || true
  done
  running=" $(jobs -pr | tr '\n' ' ') "
  for p in "${pids[@]}"; do
    [[ $running == *" $p "* ]] && kill -9 "$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${bus_pids[@]}"; do "$scripts/private-bus.sh" stop "$p" KILL 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$tmp"/*.err; do
    [[ -f "$f" ]] || continue
    echo "--- ${f##*/} (last lines)" >&2
    tail -n 15 "$f" >&2
  done
  exit 1
}

# No real bus or system log is ever reached.
export XDG_RUNTIME_DIR=$tmp/runtime XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/vexbase/preferences" "$HOME"
export MURRIN_JOURNAL_SOCKET=$tmp/journal.socket MURRIN_SYSLOG_SOCKET=$tmp/syslog.socket
unset DBUS_SESSION_BUS_ADDRESS
# Nor a service manager: each tool tells a socket of the script's own
# (start_notify).
unset NOTIFY_SOCKET

# The bus daemons: dbus-daemon, or with VX_TEST_BUS=dbus-broker dbus-broker
# (scripts/private-bus.sh). dbus-broker's launcher logs to
# /run/systemd/journal/socket: scripts/test.sh runs these scripts in a mount
# namespace of their own with a throw-away socket there.
scripts=$root/scripts
source "$scripts/console-log.sh"
source "$scripts/waiting.sh"

# start_bus NAME: a private bus daemon at $tmp/NAME.bus; sets bus_pid (the
# process that answers: dbus-daemon or dbus-broker) and exports its address.
# The same NAME later gives the same address.
start_bus() {
  local started
  started=$("$scripts/private-bus.sh" start "$tmp/$1.bus" 2>&1) || fail "bus daemon $1 did not start: $started"
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid <<<"$started"
  bus_pids+=("$bus_pid")
  export DBUS_SESSION_BUS_ADDRESS
}

# stop_bus PID [SIGNAL]: stops a bus this run started (TERM by default) and
# waits until it is gone.
stop_bus() {
  "$scripts/private-bus.sh" stop "$@"
  local kept=() p
  for p in "${bus_pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
  bus_pids=(${kept[@]+"${kept[@]}"})
}

# stop_pid PID: stops a process this run started and waits until it is gone.
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_tool NAME [redirections are the caller's]: runs plan-observer in the
# background with standard error in $tmp/NAME.err (standard output in
# $tmp/NAME.out unless the caller passes TOOL_STDOUT), with the options in
# TOOL_ARGS (split on spaces), telling its readiness to a notification
# socket of its own (start_notify NAME; wait_ready NAME waits for it). When
# it ends, $tmp/NAME.rc holds its exit status and $tmp/NAME.times the CPU
# seconds (user+system) it used; $tmp/NAME.started and .ended its wall
# clock, $tmp/NAME.pid its process id.
start_tool() {
  local name=$1 out=${TOOL_STDOUT:-$tmp/$1.out}
  local program=${TOOL_PROGRAM:-$bin/plan-observer}
  start_notify "$name"
  (
    export NOTIFY_SOCKET=$tmp/$name.notify
    date +%s.%N >"$tmp/$name.started"
    status=0
    if [[ "$out" == "-" ]]; then
      ${TOOL_PREFIX:-} "$program" ${TOOL_ARGS:-} 2>"$tmp/$name.err" >&- &
    else
      ${TOOL_PREFIX:-} "$program" ${TOOL_ARGS:-} 2>"$tmp/$name.err" >"$out" &
    fi
    echo $! >"$tmp/$name.pid"
    wait $! || status=$?
    # Reaped: its pid is free for any other process from now on.
    : >"$tmp/$name.reaped"
    date +%s.%N >"$tmp/$name.ended"
    # The children's user and system time, from the shell's own accounting.
    times >"$tmp/$name.rawtimes"
    tail -n 1 "$tmp/$name.rawtimes" | awk '{ gsub(/[ms]/, " "); split($0, t, " ");
      printf "%.3f\n", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' >"$tmp/$name.times"
    echo "$status" >"$tmp/$name.rc"
  ) &
  tool_pid=$!
  pids+=("$tool_pid")
}

# wait_tool NAME SECONDS: waits until the tool has ended; fails past SECONDS.
wait_tool() {
  local name=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ -f "$tmp/$name.rc" ]] && return 0
    sleep 0.1
  done
  fail "$name still running after ${limit}s"
}

# wait_line NAME TEXT COUNT SECONDS: waits for COUNT console-log lines that
# end with TEXT.
wait_line() {
  local name=$1 text=$2 count=$3 limit=$4 i
  for ((i = 0; i < limit * 10; i++)); do
    (($(count_lines "$name" "$text") >= count)) && return 0
    sleep 0.1
  done
  fail "$name: fewer than $count lines '$text' after ${limit}s"
}

# messages NAME: the messages of NAME's console log, each line without its
# prefix (date, time, program[pid:tid] and a space).
messages() { sed -E "s/^$(console_prefix)//" "$tmp/$1.err"; }

# count_lines NAME TEXT...: console-log lines whose message is exactly one
# of the TEXTs.
count_lines() {
  local name=$1 patterns=() text
  shift
  for text in "$@"; do patterns+=(-e "$text"); done
  grep -c -F -x "${patterns[@]}" < <(messages "$name") || true
}

# plan_lines "CLIENT..." "ENTITY...": the console lines of a plan start
# with those clients and entities (words apart), one a line.
plan_lines() {
  local word
  echo "New Sync Plan Started"
  echo "Following Clients are involved in this Sync:"
  for word in $1; do echo "     $word"; done
  echo "(null)"
  echo "Following Entities are being synced:"
  for word in $2; do echo "    $word"; done
}

# has_line NAME TEXT...: whether NAME's console log has one of the TEXTs.
has_line() { (($(count_lines "$@") >= 1)); }

# bus_lost_line ADDRESS REASON: the console line that says the session bus
# at ADDRESS was lost for REASON.
bus_lost_line() { echo "session bus not available: $1: $2; notifications resume when it is back"; }

# first_line_at NAME: when NAME wrote its first console-log line (date
# +%s.%N, from the line's own date and time), for runs that never become
# ready, timed from what they said first rather than from their spawn.
first_line_at() {
  local stamp
  stamp=$(head -n 1 "$tmp/$1.err" | cut -d ' ' -f 1,2)
  date -d "$stamp" +%s.%N 2>/dev/null || fail "$1: no dated first line: $(head -n 1 "$tmp/$1.err")"
}

# ready_at NAME: when NAME's READY=1 came (date +%s.%N), for runs timed
# from their own readiness rather than from their spawn: a start-up slowed
# by a loaded machine or a sanitizer then takes nothing off the window.
ready_at() {
  local line
  line=$(grep -n -m 1 -x "READY=1" "$tmp/$1.notified" | cut -d: -f1) || fail "$1 never told READY=1"
  sed -n "${line}p" "$tmp/$1.notified-at"
}

# since TIME: wall seconds (to a tenth) from TIME (date +%s.%N) to now.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# sleep_until TIME SECONDS: sleeps until SECONDS after TIME (date +%s.%N).
sleep_until() {
  sleep "$(awk -v a="$1" -v n="$2" -v b="$(now)" 'BEGIN { d = a + n - b; printf "%.3f", (d > 0 ? d : 0) }')"
}

elapsed() {  # elapsed NAME: wall seconds from start to end
  awk -v a="$(cat "$tmp/$1.started")" -v b="$(cat "$tmp/$1.ended")" 'BEGIN { printf "%.1f\n", b - a }'
}

# ended_after NAME TIME: wall seconds (to a tenth) from TIME (date +%s.%N)
# to NAME's end.
ended_after() { awk -v a="$2" -v b="$(cat "$tmp/$1.ended")" 'BEGIN { printf "%.1f", b - a }'; }

# within VALUE LOW HIGH: whether LOW <= VALUE <= HIGH.
within() { awk -v s="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(s >= lo && s <= hi) }'; }

# expect_ended NAME FROM LOW HIGH [WHAT]: NAME ended LOW to HIGH seconds
# after FROM: "ready" (its READY=1), "first-line" (its first console line)
# or a time (date +%s.%N) the case marked, WHAT in words. Timed from the run's own readiness or
# first line, a start-up slowed by load or a sanitizer takes nothing off the
# window. Sets ended_in to the figure, for the case's summary line.
expect_ended() {
  local name=$1 from=$2 what
  case $from in
    ready) what="it was ready" from=$(ready_at "$name") ;;
    first-line) what="its first line" from=$(first_line_at "$name") ;;
    *) what=${5:-the mark} ;;
  esac
  ended_in=$(ended_after "$name" "$from")
  within "$ended_in" "$3" "$4" || fail "$name ended ${ended_in}s after $what, expected $3..$4 s"
}

# expect_clean_exit NAME STATUS MIN MAX: exit status, run time within
# [MIN, MAX] seconds, and no sign of a crash or sanitizer report.
expect_clean_exit() {
  local name=$1 want=$2 min=$3 max=$4 rc took
  rc=$(cat "$tmp/$name.rc")
  took=$(elapsed "$name")
  [[ "$rc" == "$want" ]] || fail "$name exited $rc, expected $want (after ${took}s)"
  within "$took" "$min" "$max" || fail "$name ran ${took}s, expected ${min}..${max}s"
  if grep -q -E 'AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|runtime error:|Segmentation|Aborted|terminate called' \
    "$tmp/$name.err"; then
    fail "$name reported a fault on standard error"
  fi
}

# expect_cpu_below NAME FRACTION: CPU time at most FRACTION of the wall time
# (plus one second for start-up), so the tool never spins.
expect_cpu_below() {
  local name=$1 fraction=$2 cpu took
  cpu=$(cat "$tmp/$name.times")
  took=$(elapsed "$name")
  awk -v c="$cpu" -v t="$took" -v f="$fraction" 'BEGIN { exit !(c <= t * f + 1.0) }' ||
    fail "$name used ${cpu}s of CPU in ${took}s"
}

post() { "$bin/corvane-post" "$@" >>"$tmp/post.log" 2>&1; }

# start_notify NAME: a service manager's notification socket at
# $tmp/NAME.notify (a unix datagram socket, as systemd binds one); each
# datagram it receives is appended to $tmp/NAME.notified, one per line, and
# the time it came to the same line of $tmp/NAME.notified-at.
start_notify() {
  local name=$1 i
  python3 "$scripts/datagram-log.py" "$tmp/$name.notify" "$tmp/$name.notified" "$tmp/$name.notified-at" \
    2>"$tmp/$name.notify.log" &
  pids+=($!)
  for ((i = 0; i < 200; i++)); do
    [[ -e "$tmp/$name.notified" ]] && return 0
    sleep 0.02
  done
  fail "notification socket $name was not bound: $(cat "$tmp/$name.notify.log")"
}

# wait_ready NAME [SECONDS]: waits, 10 s by default, until the tool NAME has
# told its notification socket READY=1: its match is in place, so a post
# from now on is heard, on either bus daemon.
wait_ready() {
  local name=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; i++)); do
    grep -q -x "READY=1" "$tmp/$name.notified" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "$name: no READY=1 within ${limit}s"
}

# wait_socket PATH WHAT: waits 5 s for a socket at PATH that WHAT binds.
wait_socket() { wait_for 5 test -S "$1" || fail "$2 did not start (no socket $1)"; }

# count_in FILE PATTERN: lines of FILE that match the extended regular
# expression PATTERN (0 while FILE does not exist).
count_in() { grep -c -E -e "$2" "$1" 2>/dev/null || true; }

# at_least COUNT FILE PATTERN: whether FILE has COUNT lines that match.
at_least() { (($(count_in "$2" "$3") >= $1)); }

# start_log_sink SOCKET FILE: a system-log receiver at SOCKET that appends
# each message it gets to FILE, one a line.
start_log_sink() {
  "$e2ebin/e2e_log_sink" "$1" "$2" 2>"$2.sink.err" &
  pids+=($!)
  wait_for 5 test -S "$1" || fail "the system log receiver at $1 did not start: $(cat "$2.sink.err")"
}

# start_journaled_tool NAME MODE [--stdout]: start_tool NAME under a journal
# of its own (journal-stream.py MODE: "read" takes entries, "stuck" never
# reads), its socket $tmp/NAME.journal, its entries in $tmp/NAME.entries as
# JSON lines; --stdout hands standard output to the journal's stream too.
start_journaled_tool() {
  local name=$1 mode=$2
  shift 2
  MURRIN_JOURNAL_SOCKET=$tmp/$name.journal \
    TOOL_PREFIX="python3 $e2e/journal-stream.py $mode $tmp/$name.entries $* --" start_tool "$name"
}

# signal_tools SIGNAL NAME...: sends SIGNAL to each running tool NAME.
signal_tools() {
  local signal=$1 name
  shift
  for name in "$@"; do kill "-$signal" "$(cat "$tmp/$name.pid")"; done
}

# dots NAME: the dots NAME wrote on standard output.
dots() { tr -cd . <"$tmp/$1.out" | wc -c; }

# expect_only_dots NAME: standard output holds nothing but dots.
expect_only_dots() {
  if tr -d . <"$tmp/$1.out" | grep -q .; then fail "$1's standard output holds more than dots"; fi
}

# make_tree NAME [ENGINE]: a copy of the tree's programs and libraries in
# $tmp/NAME, with ENGINE (relative to the build tree) as its libCorvane.so,
# or none.
make_tree() {
  mkdir -p "$tmp/$1/$VX_LIBDIR"
  cp -a "$bin" "$tmp/$1/"
  cp -a "$libdir/." "$tmp/$1/$VX_LIBDIR/"
  rm -f "$tmp/$1/$VX_LIBDIR/libCorvane.so"*
  if [[ -n "${2:-}" ]]; then
    [[ -f "$build/$2" ]] || fail "$2 is not in the build tree"
    cp "$build/$2" "$tmp/$1/$VX_LIBDIR/libCorvane.so"
  fi
}

# doc_block PAGE FILE: the fenced block of doc/PAGE whose first line is
# "# FILE", as a case runs a recipe exactly as the page writes it.
doc_block() {
  awk -v want="# $2" '
    /^```/ { if (inside) { if (taking) exit; inside = 0 } else { inside = 1; first = 1 }; next }
    inside && first { first = 0; taking = ($0 == want) }
    taking { print }' "$root/doc/$1"
}

# swap TEXT OLD NEW: TEXT with OLD replaced, failing when TEXT no longer
# holds OLD (a recipe taken from a page changed: its case must change too).
swap() {
  [[ "$1" == *"$2"* ]] || fail "the recipe no longer holds '$2'"
  printf '%s' "${1//"$2"/"$3"}"
}

# expect_python WHY [ARG...] <<'PY' ... PY: runs the checks on standard
# input (python3 asserts, e2e/check.py gives them tmp, args, json_lines and
# values, with json and re imported); fails with WHY and the assertion that
# did not hold.
expect_python() {
  local why=$1
  shift
  python3 "$e2e/check.py" "$tmp" "$@" || fail "$why"
}
