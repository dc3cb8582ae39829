# A bus that accepts connections and never answers, from the start and from
# the middle of a run: the tool still keeps its time contract (about 12 s
# with no plan, 10 to 14 s after a plan end, each give or take the 1 s bound
# of an exchange with the bus), says once that the bus has not answered and
# never says it is back; corvane-post gives up with exit 1. A daemon stopped
# for a while and resumed while the tool runs is kept and delivers the plans
# posted after it. A run that never listened (the silent bus from the start,
# a garbage address, a socket nobody accepts on) exits 4 by the idle rule,
# about 12 s after its one "not available" line, and is never ready.

DBUS_SESSION_BUS_ADDRESS="not an address" start_tool garbage
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/nobody.bus start_tool nobody

# Silent from the start.
"$build/tests/vxtest-silent-bus" "$tmp/silent.bus" 2>"$tmp/silent.err" &
pids+=($!)
wait_socket "$tmp/silent.bus" "the silent bus"
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/silent.bus start_tool silent

# A daemon stopped for three seconds early in a run, then resumed.
start_bus paused
paused_pid=$bus_pid
start_tool resumed
sleep 1
kill -STOP "$paused_pid"
sleep 3
kill -CONT "$paused_pid"

# A real daemon that stops answering once a plan has ended.
start_bus bus
start_tool stopped
wait_ready stopped
post start --client A --entity X
wait_line stopped "New Sync Plan Started" 1 10
post end
wait_line stopped "Sync Plan Ended" 1 10
ended=$(now)
kill -STOP "$bus_pid"

posted=0
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/silent.bus "$bin/corvane-post" end >"$tmp/post.silent" 2>&1 || posted=$?
[[ "$posted" == 1 ]] || fail "corvane-post on a silent bus exited $posted, expected 1: $(cat "$tmp/post.silent")"

# The resumed daemon delivers a plan posted after it: the tool reports it
# and stops on time after its end.
wait_ready resumed
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/paused.bus post start --client R --entity Y
wait_line resumed "     R" 1 10
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/paused.bus post end
wait_line resumed "Sync Plan Ended" 1 10
resumed_end=$(now)

wait_tool silent 30
wait_tool stopped 30
wait_tool resumed 30
wait_tool garbage 30
wait_tool nobody 30
kill -CONT "$bus_pid"
# Timed from each run's first line, the "not available" one, after which
# the idle rule's 12 s begin: a start-up slowed by the machine's load takes
# nothing off the window.
for name in silent garbage nobody; do
  expect_clean_exit "$name" 4 0 30
  expect_ended "$name" first-line 11 15
  [[ $(grep -c "not available" "$tmp/$name.err") == 1 && $(wc -l <"$tmp/$name.err") == 1 ]] ||
    fail "$name: not one line that the bus is not available: $(cat "$tmp/$name.err")"
  grep -q -x "READY=1" "$tmp/$name.notified" && fail "$name told its service manager it was ready"
  expect_cpu_below "$name" 0.3
done
expect_clean_exit stopped 0 10 30
expect_ended stopped "$ended" 9.5 15.5 "the plan end (10..14 s, +1 s)"
stopped_after=$ended_in

expect_clean_exit resumed 0 10 30
expect_ended resumed "$resumed_end" 9.5 15.5 "the plan end posted to a resumed daemon (10..14 s)"
resumed_after=$ended_in
[[ $(count_lines resumed "New Sync Plan Started") == 1 ]] || fail "the plan after the resumed daemon was not reported"
# Normally stopped after the tool had its answer (nothing to say); if the
# tool was slower to start, away once and back once on the same connection.
[[ $(count_lines resumed "$(bus_lost_line "unix:path=$tmp/paused.bus" "no answer yet")") -le 1 &&
  $(count_lines resumed "session bus connected again") == $(grep -c "not available" "$tmp/resumed.err") ]] ||
  fail "the resumed daemon was not said away and back once each"

[[ $(count_lines silent "$(bus_lost_line "unix:path=$tmp/silent.bus" "no answer yet")") == 1 ]] ||
  fail "the silent bus was not said to be unavailable exactly once"
[[ $(grep -c "not available" "$tmp/silent.err") == 1 ]] || fail "the silent bus was said to be unavailable more than once"
[[ $(count_lines silent "session bus connected again") == 0 ]] || fail "a bus that never answered was said to be back"
dots=$(dots silent)
[[ "$dots" == 3 ]] || fail "$dots dots on a silent bus, expected 3"
expect_cpu_below silent 0.3
expect_cpu_below stopped 0.3
echo "ok: silent bus (exit 4 $(ended_after silent "$(first_line_at silent)")s after its first line," \
  "garbage $(ended_after garbage "$(first_line_at garbage)")s, nobody $(ended_after nobody "$(first_line_at nobody)")s;" \
  "stopped ${stopped_after}s after the plan end on a stopped daemon, ${resumed_after}s after one posted to a resumed daemon)"
