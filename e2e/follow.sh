#!/usr/bin/env bash
# --follow: three tools that each tell their own service manager (a
# notification socket of the test's) that they are ready; the first post
# waits for every READY=1. One with dots, one with --json, one that gets
# SIGINT early. A plan, the bus killed and started again at the same
# address, a second plan, and well past the idle time: neither stops by
# itself; SIGTERM ends each at once with exit 0. The --json run's standard
# output is read with a real JSON parser (python3's json): every event of
# the sequence, in order, with the fields of the schema.
source "$(dirname "$0")/lib.sh"

start_bus bus
address=$DBUS_SESSION_BUS_ADDRESS
TOOL_ARGS=--follow start_tool dots
TOOL_ARGS="--follow --json" start_tool json
TOOL_ARGS=--follow start_tool early
for name in dots json early; do wait_ready "$name" 10; done
first_post=$(date +%s.%N)

post start --client A --client B --entity X
post end
for name in dots json early; do wait_line "$name" "Sync Plan Ended" 1 10; done
first_end=$(date +%s.%N)

# SIGINT: the run ends at once, cleanly.
kill -INT "$(cat "$tmp/early.pid")"
signalled=$(date +%s.%N)
wait_tool early 5
expect_clean_exit early 0 0 10

lost_line="session bus not available: $address: the connection was closed; notifications resume when it is back"
reset_line="session bus not available: $address: Connection reset by peer; notifications resume when it is back"
stop_bus "$bus_pid"
for name in dots json; do
  for ((i = 0; i < 100; i++)); do
    (($(count_lines "$name" "$lost_line") + $(count_lines "$name" "$reset_line") >= 1)) && break
    sleep 0.1
  done
done
sleep 2
start_bus bus
for name in dots json; do wait_line "$name" "session bus connected again" 1 8; done
post start --client C --entity Y
post end
for name in dots json; do wait_line "$name" "Sync Plan Ended" 2 10; done

# Well past the idle rule's stop (10 to 14 s after the last end, 14 s after
# the first one): still running.
while awk -v a="$first_end" 'BEGIN { "date +%s.%N" | getline b; exit !(b - a < 17) }'; do sleep 0.5; done
for name in dots json; do
  [[ -f "$tmp/$name.rc" ]] && fail "$name stopped by itself after $(elapsed "$name")s"
done
terminated=$(date +%s.%N)
for name in dots json; do kill -TERM "$(cat "$tmp/$name.pid")"; done
for name in dots json; do
  wait_tool "$name" 5
  expect_clean_exit "$name" 0 17 60
done
for name in dots json; do
  after=$(ended_after "$name" "$terminated")
  within "$after" 0 1.9 || fail "$name ended ${after}s after SIGTERM"
done
early_after=$(ended_after early "$signalled")
within "$early_after" 0 1.9 || fail "early ended ${early_after}s after SIGINT"

# The dots went on all the while; the --json run printed none.
tr -d . <"$tmp/dots.out" | grep -q . && fail "the dots run's standard output holds more than dots"
dots=$(tr -cd . <"$tmp/dots.out" | wc -c)
((dots >= 4)) || fail "only $dots dots in a run of $(elapsed dots)s"
for name in dots json early; do
  [[ $(grep -c -x "READY=1" "$tmp/$name.notified") == 1 ]] || fail "$name: READY=1 not sent once: $(cat "$tmp/$name.notified")"
done

python3 - "$tmp/json.out" "$(cat "$tmp/json.pid")" "$address" <<'PY' || fail "the JSON events are not the sequence run"
import json, re, sys
path, pid, address = sys.argv[1], int(sys.argv[2]), sys.argv[3]
raw = open(path, encoding="utf-8").read()
assert raw.endswith("\n"), "the last event ends its line"
events = [json.loads(line) for line in raw.splitlines()]
utc = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
for e in events:
    assert list(e)[:4] == ["v", "event", "time", "pid"], e
    assert e["v"] == 1 and e["pid"] == pid and utc.match(e["time"]), e
names = [e["event"] for e in events]
assert names == ["listening", "plan-start", "plan-end", "bus-lost", "bus-back", "plan-start", "plan-end", "exit"], names
_, start1, end1, lost, back, start2, end2, last = events
assert (start1["clients"], start1["entities"]) == (["A", "B"], ["X"]), start1
assert (start2["clients"], start2["entities"]) == (["C"], ["Y"]), start2
for e in (start1, end1, start2, end2):
    assert isinstance(e["sender"], str) and e["sender"].startswith(":"), e
for e in (end1, end2):
    assert isinstance(e["duration_s"], (int, float)) and 0 <= e["duration_s"] < 10, e
assert lost["address"] == address, lost
assert lost["reason"] in ("the connection was closed", "Connection reset by peer"), lost
assert set(back) == {"v", "event", "time", "pid"}, back
assert (last["status"], last["plans"]) == (0, 2), last
assert [e["time"] for e in events] == sorted(e["time"] for e in events), "times in order"
PY
for name in dots json; do
  expect_cpu_below "$name" 0.3
  [[ $(count_lines "$name" "session bus connected again") == 1 ]] || fail "$name: the reconnection was not said once"
done
echo "ok: --follow through a bus restart (dots $(elapsed dots)s, $dots dots; json $(elapsed json)s; SIGINT ${early_after}s, SIGTERM)"
