# --plans N, side by side on one bus, each tool ready (READY=1 on its own
# notification socket) before the first post; two plans are posted, and a
# third once the first two tools have ended:
#   two        --plans 2: ends right after the second plan end, exit 0
#   two-json   --plans 2 --json: the same, its exit event says so
#   three      --plans 4, with three plans: the idle rule ends it 10 to 14 s
#              after the last end, exit 3
#   follow     --plans 5 --follow: SIGTERM after the plans, exit 3
#   no-bus     --plans 1 on a bus address nobody listens on: never ready,
#              ends by the idle rule, exit 4
# and one --json run whose standard output's reader has gone: exit 1 at
# once, one console line that says why, and the line that says where the
# report went.

start_bus bus
declare -A args=([two]="--plans 2" [two-json]="--plans 2 --json" [three]="--plans 4" [follow]="--plans 5 --follow")
for name in two two-json three follow; do
  TOOL_ARGS=${args[$name]} start_tool "$name"
done
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/nobody.bus TOOL_ARGS="--plans 1" start_tool no-bus
for name in two two-json three follow; do wait_ready "$name" 10; done

post start --client A --entity X
post end
post start --client B --entity Y
post end
second_end=$(now)
for name in two two-json; do wait_tool "$name" 5; done
for name in two two-json; do
  expect_clean_exit "$name" 0 0 10
  expect_ended "$name" "$second_end" 0 1.9 "the second plan end"
  [[ $(count_lines "$name" "Sync Plan Ended") == 2 ]] || fail "$name: not two plan ends reported"
done
# A plan after the second end: those two did not hear it.
post start --client Z --entity Z
post end
third_end=$(now)
wait_line three "Sync Plan Ended" 3 5
wait_line follow "Sync Plan Ended" 3 5
signal_tools TERM follow
wait_tool follow 5
expect_clean_exit follow 3 0 20
wait_tool three 30
wait_tool no-bus 30
expect_clean_exit three 3 10 60
expect_ended three "$third_end" 9.5 15 "the last end"
expect_clean_exit no-bus 4 10 30
[[ -s "$tmp/no-bus.notified" ]] && fail "no-bus told its service manager it was ready: $(cat "$tmp/no-bus.notified")"
[[ $(count_lines two "     Z") == 0 ]] || fail "two reported a plan after its last"
expect_only_dots two

expect_python "two-json's events are not the two plans and the exit" <<'PY'
events = json_lines("two-json.out")
names = [e["event"] for e in events]
assert names == ["listening", "plan-start", "plan-end", "plan-start", "plan-end", "exit"], names
assert (events[-1]["status"], events[-1]["plans"]) == (0, 2), events[-1]
assert [e["clients"] for e in events if e["event"] == "plan-start"] == [["A"], ["B"]]
PY

# A reader that has gone: the first event cannot be written.
status=0
MURRIN_JOURNAL_SOCKET=$tmp/none MURRIN_SYSLOG_SOCKET=$tmp/none timeout 20 "$bin/plan-observer" --json --follow \
  2>"$tmp/gone.err" | true || status=${PIPESTATUS[0]}
[[ $status == 1 ]] || fail "a --json run whose reader has gone exited $status, expected 1"
[[ $(count_lines gone "JSON events could not be written to standard output: Broken pipe; the tool stops") == 1 ]] ||
  fail "the failed standard output was not said: $(cat "$tmp/gone.err")"
tail -n 1 "$tmp/gone.err" | grep -q -x "plan-observer: failed with exit code 1; the reason is in the lines above (no system log daemon took it)" ||
  fail "no closing line: $(tail -n 2 "$tmp/gone.err")"
grep -q "JSON event lines\? could not be written to standard output: Broken pipe" "$tmp/gone.err" ||
  fail "the lost events were not counted: $(cat "$tmp/gone.err")"
echo "ok: --plans (two and two-json right after the second end; three exit 3 after $(elapsed three)s; follow 3; no-bus 4 after $(elapsed no-bus)s; a gone reader exit 1)"
