# Standard error on a non-blocking pipe (O_NONBLOCK on the shared open file,
# as a supervisor, a terminal or a CI runner may leave it), during a flood of
# plan starts:
#   slow    a reader away for the first seconds of the flood and slow after
#           that: the tool waits for room, so every line arrives, whole and
#           in order, and the run exits 0
#   closed  a reader that has gone: every write fails with EPIPE. The tool is
#           not killed, runs its course, writes one system-log message that
#           says how many lines were lost and why, and exits 1.
#   none    standard error closed (2>&-): the tool holds descriptor 2 on
#           /dev/null from its first step, so nothing it opens later (the
#           bus socket, a pidfd, a memfd) takes the number and gets the
#           console log; every line counts as lost, "standard error was
#           closed", with the same message and exit 1.
count=2000
lines=$((count * 7 + 1))

start_bus bus
# The system log: the classic socket (the journal's stays absent).
start_log_sink "$MURRIN_SYSLOG_SOCKET" "$tmp/syslog.received"

TOOL_PREFIX="$e2ebin/e2e_stderr_pipe slow 2500 2 --" start_tool slow
TOOL_PREFIX="$e2ebin/e2e_stderr_pipe closed --" start_tool closed
TOOL_PREFIX="$e2ebin/e2e_stderr_pipe none --" start_tool none
for name in slow closed none; do wait_ready "$name"; done
post start --client A --client B --entity X --count "$count" || fail "corvane-post --count failed: $(cat "$tmp/post.log")"
# The end goes out once every start has been delivered (the bus orders one
# sender's messages, not two senders'); the bus daemon hands each start to
# both tools at once, so the slow one's lines tell for both.
wait_line slow "New Sync Plan Started" "$count" 60
# The closed standard error is the null device, not a file of the run.
helper=$(cat "$tmp/none.pid")
none_tool=$(cat "/proc/$helper/task/$helper/children" 2>/dev/null || true)
none_tool=${none_tool%% *}
[[ -n "$none_tool" ]] || fail "none: the tool under e2e_stderr_pipe was not found"
[[ $(readlink "/proc/$none_tool/fd/2") == /dev/null ]] ||
  fail "none: descriptor 2 is $(readlink "/proc/$none_tool/fd/2"), not /dev/null"
post end || fail "corvane-post end failed: $(cat "$tmp/post.log")"
wait_tool slow 90
wait_tool closed 60
wait_tool none 60
expect_clean_exit slow 0 10 90
expect_cpu_below slow 0.5

# Every line, each one whole.
arrived=$(wc -l <"$tmp/slow.err")
[[ "$arrived" == "$lines" ]] || fail "$arrived of $lines lines arrived through the slow pipe"
whole=$(grep -c -E "^$(console_prefix plan-observer)" "$tmp/slow.err" || true)
[[ "$whole" == "$lines" ]] || fail "$((lines - whole)) lines arrived torn or foreign"
while IFS= read -r line; do
  [[ $(count_lines slow "$line") == "$count" ]] || fail "slow: '$line' arrived $(count_lines slow "$line") times"
done < <(plan_lines "A B" X)
[[ $(messages slow | tail -n 1) == "Sync Plan Ended" ]] || fail "slow: the plan end is not the last line"

# The reader that went away, and no standard error at all: nothing arrived,
# the run failed, and the system log says why, once for each.
wait_for 2 at_least 2 "$tmp/syslog.received" 'console log lines' || true
for row in "closed:Broken pipe" "none:standard error was closed"; do
  name=${row%%:*} reason=${row#*:}
  expect_clean_exit "$name" 1 10 60
  [[ ! -s "$tmp/$name.err" ]] || fail "$name: the helper said: $(head -c 200 "$tmp/$name.err")"
  grep -q -E "plan-observer\[[0-9]+\]: $lines console log lines could not be written to standard error: $reason\$" \
    "$tmp/syslog.received" || fail "$name: no system-log message for the lost lines: $(cat "$tmp/syslog.received" 2>/dev/null)"
done
[[ $(wc -l <"$tmp/syslog.received") == 2 ]] || fail "more than one system-log message each: $(cat "$tmp/syslog.received")"
echo "ok: $arrived of $lines lines through a slow non-blocking pipe ($(elapsed slow)s); closed and none: exit 1, reported"
