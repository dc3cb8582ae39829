# --follow: three tools that each tell their own service manager (a
# notification socket of the test's) that they are ready; the first post
# waits for every READY=1. One with dots, one with --json, one that gets
# SIGINT early. A plan, the bus killed and started again at the same
# address, a second plan, and well past the idle time: neither stops by
# itself; SIGTERM ends each at once with exit 0. The --json run's standard
# output is read with a real JSON parser (python3's json): every event of
# the sequence, in order, with the fields of the schema.

start_bus bus
address=$DBUS_SESSION_BUS_ADDRESS
TOOL_ARGS=--follow start_tool dots
TOOL_ARGS="--follow --json" start_tool json
TOOL_ARGS=--follow start_tool early
for name in dots json early; do wait_ready "$name" 10; done
first_post=$(now)

post start --client A --client B --entity X
post end
for name in dots json early; do wait_line "$name" "Sync Plan Ended" 1 10; done
first_end=$(now)

# SIGINT: the run ends at once, cleanly.
signal_tools INT early
signalled=$(now)
wait_tool early 5
expect_clean_exit early 0 0 10

lost_line=$(bus_lost_line "$address" "the connection was closed")
reset_line=$(bus_lost_line "$address" "Connection reset by peer")
stop_bus "$bus_pid"
for name in dots json; do wait_for 10 has_line "$name" "$lost_line" "$reset_line" || true; done
sleep 2
start_bus bus
for name in dots json; do wait_line "$name" "session bus connected again" 1 8; done
post start --client C --entity Y
post end
for name in dots json; do wait_line "$name" "Sync Plan Ended" 2 10; done

# Well past the idle rule's stop (10 to 14 s after the last end, 14 s after
# the first one): still running.
sleep_until "$first_end" 17
for name in dots json; do
  [[ -f "$tmp/$name.rc" ]] && fail "$name stopped by itself after $(elapsed "$name")s"
done
terminated=$(now)
signal_tools TERM dots json
for name in dots json; do
  wait_tool "$name" 5
  expect_clean_exit "$name" 0 17 60
done
for name in dots json; do expect_ended "$name" "$terminated" 0 1.9 SIGTERM; done
expect_ended early "$signalled" 0 1.9 SIGINT
early_after=$ended_in

# The dots went on all the while; the --json run printed none.
expect_only_dots dots
dots=$(dots dots)
((dots >= 4)) || fail "only $dots dots in a run of $(elapsed dots)s"
for name in dots json early; do
  [[ $(grep -c -x "READY=1" "$tmp/$name.notified") == 1 ]] || fail "$name: READY=1 not sent once: $(cat "$tmp/$name.notified")"
done

expect_python "the JSON events are not the sequence run" "$(cat "$tmp/json.pid")" "$address" <<'PY'
pid, address = int(args[0]), args[1]
assert open(f"{tmp}/json.out", encoding="utf-8").read().endswith("\n"), "the last event ends its line"
events = json_lines("json.out")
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
