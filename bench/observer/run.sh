#!/usr/bin/env bash
# The plan observer under a flood of plan notifications (starts with two
# clients and one entity, ends, other states), side by side with the
# observer with --json (its console lines as before, and one JSON event per
# plan start or end on standard output), a reference subscriber that writes
# the same lines, a minimal sd-bus subscriber and dbus-monitor, all on one
# private bus with raised limits.
#
# Drain mode: the consumers are stopped (SIGSTOP) while the whole stream is
# posted and queues in the bus daemon; then all are continued together and
# each is timed until its output shows it has seen every notification.
#
#   bench/observer/run.sh [BUILD_DIR]     N=50000 REPS=3 BIG="1000 10000 100000"
#                                         WIDE="60000 100000"
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
N=${N:-50000}
REPS=${REPS:-3}
BIG=${BIG:-"1000 10000 100000"}
WIDE=${WIDE:-"60000 100000"}
bin=$build/bin
tools=$build/bench/observer
observer=$bin/plan-observer
bench_require "$observer" "$bin/corvane-post" "$tools/observer-ref-subscriber" "$tools/observer-line-counter" \
  "$tools/observer-big-plan-post" dbus-daemon dbus-monitor
bench_work observer-bench

# A session bus whose queues can hold the whole stream for every consumer.
bench_start_bus "$work"

now_ns() { date +%s%N; }
wait_for() {  # FILE SECONDS
  local deadline=$((SECONDS + $2))
  while [[ ! -e $1 ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.01
  done
}

# Waits until the bus daemon has routed what it was sent: its CPU time stays
# the same over 100 ms.
settle_bus() {
  local last=-1 cpu
  while :; do
    cpu=$(awk "{print \$14 + \$15}" "/proc/$bus_pid/stat")
    [[ $cpu == "$last" ]] && return
    last=$cpu
    sleep 0.1
  done
}

names=(observer observer-json reference minimal dbus-monitor)
# start_consumers RUN MESSAGES LINES EVENTS: each consumer's output through a
# line counter, done once it shows the warm-up (one seven-line start) and
# then MESSAGES notifications, LINES console lines of them (EVENTS JSON
# events for the --json run, whose console lines go to a reader of their
# own).
start_consumers() {
  local run=$1 messages=$2 lines=$3 events=$4
  local dir=$work/$run
  mkdir -p "$dir"
  pids=()
  "$observer" 2> >(exec "$tools/observer-line-counter" "" 7 "$dir/observer.ready" \
      $((7 + lines)) "$dir/observer.done") >/dev/null &
  pids+=($!)
  "$observer" --json 2> >(exec cat >/dev/null) > >(exec "$tools/observer-line-counter" '"event":"plan-' 1 \
      "$dir/observer-json.ready" $((1 + events)) "$dir/observer-json.done") &
  pids+=($!)
  "$tools/observer-ref-subscriber" lines > >(exec "$tools/observer-line-counter" "" 7 "$dir/reference.ready" \
      $((7 + lines)) "$dir/reference.done") &
  pids+=($!)
  "$tools/observer-ref-subscriber" count $((1 + messages)) > >(exec "$tools/observer-line-counter" "" 1 \
      "$dir/minimal.ready" 2 "$dir/minimal.done") &
  pids+=($!)
  dbus-monitor --session "type='signal',interface='org.vexbase.DistributedNotificationCenter',member='Notification',arg0='CorvPlanChangedNotification'" \
    > >(exec "$tools/observer-line-counter" "member=Notification" 1 "$dir/dbus-monitor.ready" \
      $((1 + messages)) "$dir/dbus-monitor.done") 2>/dev/null &
  pids+=($!)
  # One warm-up start once all are subscribed; each must see it.
  sleep 1
  "$bin/corvane-post" start --client A --client B --entity X >/dev/null
  local name
  for name in "${names[@]}"; do
    wait_for "$dir/$name.ready" 10 || { echo "bench: $name did not see the warm-up" >&2; exit 1; }
  done
}

# drain RUN MESSAGES LINES EVENTS POST: posts the stream with the function
# POST while the consumers are stopped, then times each until it has seen
# all of it. Prints one row per consumer.
drain() {
  local run=$1 messages=$2 lines=$3 events=$4 post=$5
  start_consumers "$run" "$messages" "$lines" "$events"
  local dir=$work/$run pid
  for pid in "${pids[@]}"; do kill -STOP "$pid"; done
  "$post"
  settle_bus
  local t0
  t0=$(now_ns)
  for pid in "${pids[@]}"; do kill -CONT "$pid"; done
  local name
  for name in "${names[@]}"; do
    if wait_for "$dir/$name.done" 120; then
      local t us
      t=$(<"$dir/$name.done")
      us=$(( (t - t0) / 1000 ))
      ((us > 0)) || us=1
      printf "%-8s %-13s %8d notifications %9.1f ms %10d notif/s %10d lines/s\n" "$run" "$name" "$messages" \
        "$(awk "BEGIN { print $us / 1000 }")" $((messages * 1000000 / us)) $((lines * 1000000 / us))
    else
      printf '%-8s %-13s did not see all %d notifications\n' "$run" "$name" "$messages"
    fi
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

post_starts() { "$bin/corvane-post" start --client A --client B --entity X --count "$N" >/dev/null; }
post_ends() { "$bin/corvane-post" end --count "$N" >/dev/null; }
# Other plan states write nothing: one end after them (queued behind them,
# since the bus has routed them all before it is sent) marks the last.
post_states() {
  "$bin/corvane-post" state CorvPlanPushing --count "$N" >/dev/null
  settle_bus
  "$bin/corvane-post" end >/dev/null
}

echo "# observer: $observer; N=$N per run, $REPS repetitions (one block of rows each)"
for rep in $(seq "$REPS"); do
  drain "start$rep" "$N" $((7 * N)) "$N" post_starts
  drain "end$rep" "$N" "$N" "$N" post_ends
  drain "state$rep" $((N + 1)) 1 1 post_states
done

# observe DIR LINES: the observer alone in the background (its pid in pid),
# its console lines counted: DIR/ready once it has reported a warm-up plan
# (posted after a second, when it listens), DIR/done after LINES lines.
# unobserve stops it.
observe() {
  mkdir -p "$1"
  "$observer" 2> >(exec "$tools/observer-line-counter" "" 7 "$1/ready" "$2" "$1/done") >/dev/null &
  pid=$!
  pids=("$pid")
  sleep 1
  "$bin/corvane-post" start --client A --client B --entity X >/dev/null
  wait_for "$1/ready" 10 || { echo "bench: observer did not see the warm-up" >&2; exit 1; }
}
unobserve() {
  kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
}

# One plan start with K clients: time and peak memory of the observer.
echo "# one plan start with K clients (observer)"
for k in $BIG; do
  dir=$work/big$k
  observe "$dir" $((7 + k + 5))
  before=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill -STOP "$pid"
  "$tools/observer-big-plan-post" "$k"
  settle_bus
  t0=$(now_ns)
  kill -CONT "$pid"
  if wait_for "$dir/done" 300; then
    ms=$(( ($(<"$dir/done") - t0) / 1000000 ))
    after=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    printf 'big      %7d clients %8d ms %8.2f us/client  peak RSS %7d kB (+%d kB)\n' "$k" "$ms" \
      "$(awk "BEGIN { print $ms * 1000 / $k }")" "$after" $((after - before))
  else
    echo "big      $k clients: not all lines seen"
  fi
  unobserve
done

# A plan start whose user info has K keys besides the plan's two, posted by a
# raw peer (e2e_hostile_peer, built with the tests), then a normal plan: how
# long after its post the normal plan's last line is out.
peer=$build/e2e/e2e_hostile_peer
if [[ -x $peer ]]; then
  echo "# a plan start with K user-info keys, then a normal plan (observer)"
  for k in $WIDE; do
    dir=$work/wide$k
    observe "$dir" $((7 + 7 + 7))
    "$peer" wide "$k"
    t0=$(now_ns)
    "$bin/corvane-post" start --client A --client B --entity X >/dev/null
    if wait_for "$dir/done" 300; then
      printf 'wide     %7d keys %8d ms to the next plan\n' "$k" $(( ($(<"$dir/done") - t0) / 1000000 ))
    else
      echo "wide     $k keys: the next plan was not seen"
    fi
    unobserve
  done
else
  echo "# no $peer (a tree without tests): no wide user-info rows"
fi
