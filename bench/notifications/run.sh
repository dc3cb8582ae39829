#!/usr/bin/env bash
# The notification centre's figures, on a private bus with raised limits:
#
# 1. Drain capacity: the platform's centre and run loop with a trivial
#    observer, a minimal sd-bus subscriber and dbus-monitor are stopped
#    (SIGSTOP) while N notifications are posted with corvane-post --count and
#    queue in the daemon; then all are continued together and each is timed
#    until it has received N. Rates and ratios to the sd-bus subscriber.
#    The same with each consumer alone (SOLO=0 skips it).
# 2. Latency, post to delivery, on an unsaturated bus (one every INTERVAL us).
# 3. Idle: CPU and wake-ups of one 4-second runUntilDate with no traffic.
#
#   bench/notifications/run.sh [BUILD_DIR]     N=200000 REPS=3 LAT_N=2000 INTERVAL=1000
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
N=${N:-200000}
REPS=${REPS:-3}
LAT_N=${LAT_N:-2000}
INTERVAL=${INTERVAL:-1000}
tools=$build/bench/notifications
post=$build/bin/corvane-post
bench_require "$post" "$tools/notifications-observer" "$tools/notifications-sdbus-subscriber" \
  "$tools/notifications-line-counter" "$tools/notifications-stamped-post" dbus-daemon dbus-monitor
bench_work notifications-bench

# Queues large enough for the whole stream, for every consumer.
bench_start_bus "$work" 4000000000

rule="type='signal',path='/org/vexbase/DistributedNotificationCenter',interface='org.vexbase.DistributedNotificationCenter',member='Notification',arg0='CorvPlanChangedNotification'"

wait_for() {  # FILE TEXT: until FILE holds TEXT (at most ~60 s)
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "bench: timed out waiting for '$2' in $1" >&2; return 1
}
field() { awk -v key="$2" '$1 == key { print $2 }' "$1"; }

echo "== drain: $N notifications queued while the consumers are stopped, then continued together"
for rep in $(seq "$REPS"); do
  rm -f "$work"/*.out
  pids=()
  "$tools/notifications-observer" drain "$N" >"$work/observer.out" & pids+=($!)
  "$tools/notifications-sdbus-subscriber" drain "$N" >"$work/sdbus.out" & pids+=($!)
  dbus-monitor --session "$rule" > >("$tools/notifications-line-counter" "$N" >"$work/monitor.out") & pids+=($!)
  wait_for "$work/observer.out" ready
  wait_for "$work/sdbus.out" ready
  sleep 1  # dbus-monitor has become a monitor by then
  kill -STOP "${pids[@]}"

  start=$("$tools/notifications-line-counter" now)
  "$post" start --client A --client B --entity X --count "$N"
  posted=$("$tools/notifications-line-counter" now)

  t0=$("$tools/notifications-line-counter" now)
  kill -CONT "${pids[@]}"
  wait_for "$work/observer.out" done
  wait_for "$work/sdbus.out" done
  wait_for "$work/monitor.out" done
  wait "${pids[0]}" "${pids[1]}" 2>/dev/null || true
  kill "${pids[2]}" 2>/dev/null || true
  pids=()

  awk -v n="$N" -v t0="$t0" -v s="$start" -v p="$posted" -v summary="$work/ratios" \
      -v obs="$(field "$work/observer.out" done)" -v sdb="$(field "$work/sdbus.out" done)" \
      -v mon="$(field "$work/monitor.out" done)" 'BEGIN {
    ro = n / (obs - t0); rs = n / (sdb - t0); rm = n / (mon - t0)
    printf "run %d: posting %.0f/s\n", '"$rep"', n / (p - s)
    printf "  platform centre + run loop  %9.0f/s  %.3f s  %.2fx sd-bus\n", ro, obs - t0, ro / rs
    printf "  minimal sd-bus subscriber   %9.0f/s  %.3f s  1.00x\n", rs, sdb - t0
    printf "  dbus-monitor                %9.0f/s  %.3f s  %.2fx sd-bus\n", rm, mon - t0, rm / rs
    printf "%f %f %f %f\n", ro / rs, rm / rs, ro, rs >> summary
  }'
done

if ((REPS > 1)); then
  # Medians over the runs: one run shares the machine with whatever else runs.
  sort -n -k1 "$work/ratios" | awk '{ r[NR] = $1 } END { printf "median over %d runs: platform centre %.2fx sd-bus\n", NR, r[int((NR + 1) / 2)] }'
  sort -n -k2 "$work/ratios" | awk '{ r[NR] = $2 } END { printf "                     dbus-monitor   %.2fx sd-bus\n", r[int((NR + 1) / 2)] }'
fi

# Each consumer alone: its own capacity, without the daemon's turn-taking
# among three readers.
solo() {  # NAME COMMAND...: prints the drain rate of one consumer
  local name=$1; shift
  rm -f "$work/solo.out"
  if [[ $1 == dbus-monitor ]]; then
    dbus-monitor --session "$rule" > >("$tools/notifications-line-counter" "$N" >"$work/solo.out") & pids=($!)
    sleep 1
  else
    "$@" >"$work/solo.out" & pids=($!)
    wait_for "$work/solo.out" ready
  fi
  kill -STOP "${pids[0]}"
  "$post" start --client A --client B --entity X --count "$N"
  local t0
  t0=$("$tools/notifications-line-counter" now)
  kill -CONT "${pids[0]}"
  wait_for "$work/solo.out" done
  kill "${pids[0]}" 2>/dev/null || true
  wait "${pids[0]}" 2>/dev/null || true
  pids=()
  awk -v n="$N" -v t0="$t0" -v done="$(field "$work/solo.out" done)" -v name="$name" \
    'BEGIN { printf "%f\n", n / (done - t0) > "/dev/stderr"; printf "%f", n / (done - t0) }' 2>/dev/null
}
if [[ ${SOLO:-1} == 1 ]]; then
  echo "== drain, each consumer alone: $N notifications"
  so=$(solo observer "$tools/notifications-observer" drain "$N")
  ss=$(solo sdbus "$tools/notifications-sdbus-subscriber" drain "$N")
  sm=$(solo monitor dbus-monitor)
  awk -v so="$so" -v ss="$ss" -v sm="$sm" 'BEGIN {
    printf "  platform centre + run loop  %9.0f/s  %.2fx sd-bus\n", so, so / ss
    printf "  minimal sd-bus subscriber   %9.0f/s  1.00x\n", ss
    printf "  dbus-monitor                %9.0f/s  %.2fx sd-bus\n", sm, sm / ss
  }'
fi

echo "== latency: $LAT_N notifications, one every $INTERVAL us"
"$tools/notifications-observer" latency "$LAT_N" >"$work/observer-lat.out" & pids+=($!)
"$tools/notifications-sdbus-subscriber" latency "$LAT_N" >"$work/sdbus-lat.out" & pids+=($!)
wait_for "$work/observer-lat.out" ready
wait_for "$work/sdbus-lat.out" ready
"$tools/notifications-stamped-post" "$LAT_N" "$INTERVAL"
wait_for "$work/observer-lat.out" latency
wait_for "$work/sdbus-lat.out" latency
echo "  platform centre + run loop  $(grep latency "$work/observer-lat.out")"
echo "  minimal sd-bus subscriber   $(grep latency "$work/sdbus-lat.out")"
pids=()

echo "== idle: one runUntilDate of 4 s, no traffic"
echo "  $("$tools/notifications-observer" idle 4)"
