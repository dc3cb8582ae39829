#!/usr/bin/env bash
# The bus daemon is killed while a plan is in progress and started again at
# the same address: the tool says so once on the console log, keeps printing
# dots, reconnects, still reports a plan posted after the restart, and stops
# on time once that plan has ended.
source "$(dirname "$0")/lib.sh"

start_bus bus
start_tool tool
sleep 1
post start --client A --entity X
wait_line tool "New Sync Plan Started" 1 10

stop_pid "$bus_pid"
wait_line tool "session bus not available; notifications resume when it is back" 1 10
sleep 5   # at least one slice without a bus
dots_while_down=$(tr -cd . <"$tmp/tool.out" | wc -c)
start_bus bus

# The tool reconnects at a later slice; until then a post finds no listener.
# Post until the second start shows (each post is a fresh plan start).
for ((i = 0; i < 20; i++)); do
  post start --client B --entity Y
  (($(count_lines tool "New Sync Plan Started") >= 2)) && break
  sleep 1
done
wait_line tool "New Sync Plan Started" 2 5
wait_line tool "     B" 1 5
post end
wait_line tool "Sync Plan Ended" 1 10
ended=$(date +%s.%N)
wait_tool tool 30
expect_clean_exit tool 0 10 60
stopped_after=$(awk -v a="$ended" -v b="$(cat "$tmp/tool.ended")" 'BEGIN { printf "%.1f", b - a }')
awk -v s="$stopped_after" 'BEGIN { exit !(s >= 9 && s <= 20) }' ||
  fail "the tool stopped ${stopped_after}s after the plan end, expected 10..14 s"

lost=$(count_lines tool "session bus not available; notifications resume when it is back")
[[ "$lost" == 1 ]] || fail "the loss of the bus was said $lost times, expected once"
[[ $(count_lines tool "session bus connected again") -ge 1 ]] || fail "the reconnection was not said"
dots=$(tr -cd . <"$tmp/tool.out" | wc -c)
tr -d . <"$tmp/tool.out" | grep -q . && fail "standard output holds more than dots"
((dots >= 5)) || fail "only $dots dots in a run of $(elapsed tool)s"
((dots > dots_while_down)) || fail "no dots after the bus came back"
expect_cpu_below tool 0.3
echo "ok: bus restart ($(elapsed tool)s, $dots dots, stopped ${stopped_after}s after the plan end)"
