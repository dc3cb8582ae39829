# The bus daemon is killed while a plan is in progress and started again at
# the same address: the tool says so once on the console log with the
# address and the reason, keeps printing dots, reconnects within its backoff,
# says it is back and that the plan's end may have been missed while it was
# away, still reports a plan posted after the restart, and stops on time once
# that plan has ended.

start_bus bus
start_tool tool
wait_ready tool
post start --client A --entity X
wait_line tool "New Sync Plan Started" 1 10

address=$DBUS_SESSION_BUS_ADDRESS
lost_line=$(bus_lost_line "$address" "the connection was closed")
reset_line=$(bus_lost_line "$address" "Connection reset by peer")
missed_line="a plan was in progress while the session bus was away; its end may have been missed, so the tool keeps running until a later plan end"
stop_bus "$bus_pid"
wait_for 10 has_line tool "$lost_line" "$reset_line" || true
sleep 5   # at least one slice without a bus
dots_while_down=$(dots tool)
start_bus bus
restarted=$(now)

# Tried again at most 4 s apart: back within that and the time to answer.
wait_line tool "session bus connected again" 1 6
back_after=$(since "$restarted")
wait_line tool "$missed_line" 1 2
post start --client B --entity Y
wait_line tool "New Sync Plan Started" 2 5
wait_line tool "     B" 1 5
post end
wait_line tool "Sync Plan Ended" 1 10
ended=$(now)
wait_tool tool 30
expect_clean_exit tool 0 10 60
expect_ended tool "$ended" 9 20 "the plan end"

lost=$(count_lines tool "$lost_line" "$reset_line")
[[ "$lost" == 1 ]] || fail "the loss of the bus was said $lost times, expected once with the address and reason"
grep -c "not available" "$tmp/tool.err" | grep -q -x 1 || fail "the loss of the bus was said more than once"
[[ $(count_lines tool "session bus connected again") == 1 ]] || fail "the reconnection was not said once"
[[ $(count_lines tool "$missed_line") == 1 ]] || fail "the plan in progress was not said once to be at risk"
# In that order: lost, back, the note, then the later plan.
messages tool |
  grep -n -x -F -e "$lost_line" -e "$reset_line" -e "session bus connected again" -e "$missed_line" -e "     B" |
  cut -d: -f2- | tr '\n' '|' >"$tmp/order"
[[ "$(sed -E 's/(the connection was closed|Connection reset by peer)/REASON/' "$tmp/order")" == \
  "session bus not available: $address: REASON; notifications resume when it is back|session bus connected again|$missed_line|     B|" ]] ||
  fail "out of order: $(cat "$tmp/order")"
dots=$(dots tool)
expect_only_dots tool
((dots >= 5)) || fail "only $dots dots in a run of $(elapsed tool)s"
((dots > dots_while_down)) || fail "no dots after the bus came back"
expect_cpu_below tool 0.3
echo "ok: bus restart ($(elapsed tool)s, $dots dots, back ${back_after}s after the restart, stopped ${ended_in}s after the plan end)"
