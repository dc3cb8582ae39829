#!/usr/bin/env bash
# A --follow soak: the tool with --follow --json on a private bus while
# PLANS plans are posted in a row (each a start with two clients and one
# entity, and its end), its console lines and its JSON events read as they
# come. Its resident memory (VmRSS) once it listens, after the first WARM
# plans (the allocator's and the buffers' first growth) and after the last;
# the growth from the second to the third is the figure, goal under 1%.
# Then SIGTERM, which must end it with exit 0.
#
#   bench/observer/soak.sh [BUILD_DIR]     PLANS=1000000 WARM=100000
# Prints "soak.KEY VALUE" lines.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
PLANS=${PLANS:-1000000}
WARM=${WARM:-100000}
tools=$build/bench/observer
observer=$build/bin/plan-observer
bench_require "$observer" "$tools/observer-line-counter" "$tools/observer-soak-post"

work=$(mktemp -d /tmp/observer-soak.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  bench_stop_bus
  rm -rf "$work"
}
trap cleanup EXIT
bench_start_bus "$work"

rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status"; }
wait_for() {  # FILE SECONDS
  local deadline=$((SECONDS + $2))
  while [[ ! -e $1 ]]; do
    ((SECONDS < deadline)) || { echo "soak: no $1 within $2 s" >&2; exit 1; }
    sleep 0.05
  done
}

"$observer" --follow --json 2> >(exec "$tools/observer-line-counter" "Sync Plan Ended" "$PLANS" "$work/console.done" \
    "$PLANS" "$work/console.done2") \
  > >(exec "$tools/observer-line-counter" '"event":"' 1 "$work/listening" $((1 + 2 * WARM)) "$work/warm") &
pid=$!
wait_for "$work/listening" 10
rss_listening=$(rss)
started=$(date +%s.%N)
"$tools/observer-soak-post" "$PLANS" &
poster=$!
wait_for "$work/warm" 120
rss_warm=$(rss)
wait "$poster" || { echo "soak: the poster failed" >&2; exit 1; }
wait_for "$work/console.done" 3600
ended=$(date +%s.%N)
rss_end=$(rss)
hwm=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status")
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "soak.plans $PLANS"
echo "soak.seconds $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')"
echo "soak.rss_listening_kb $rss_listening"
echo "soak.rss_after_warm_kb $rss_warm"
echo "soak.rss_end_kb $rss_end"
echo "soak.peak_rss_kb $hwm"
echo "soak.growth_pct $(awk -v a="$rss_warm" -v b="$rss_end" 'BEGIN { printf "%.2f", (b - a) * 100 / a }')"
echo "soak.exit_status $status"
