# Standard output that cannot take the dots. The dots are progress only; the
# reports go to the console log on standard error. So whatever standard
# output is, the tool reports every plan on standard error, does not crash
# and exits 0 on time:
#   closed  plan-observer >&-: descriptor 1 is held on /dev/null, so no
#           file the tool opens later takes the number and gets the dots
#   broken  a pipe whose reader has gone (the dots cannot be written at all)
#   full    a pipe already full whose reader reads only later: the dots are
#           kept while it is full and wait for room at the end of the run;
#           the tool exits 0 once the reader drains the pipe.

start_bus bus

# closed
TOOL_STDOUT=- start_tool closed

# broken: the reader leaves as soon as the tool has opened the pipe.
mkfifo "$tmp/broken.fifo"
(exec <"$tmp/broken.fifo") &
pids+=($!)
TOOL_STDOUT=$tmp/broken.fifo start_tool broken

# full: the test holds the pipe open for reading and writing, and fills it.
mkfifo "$tmp/full.fifo"
exec 3<>"$tmp/full.fifo"
head -c 65536 /dev/zero >&3
TOOL_STDOUT=$tmp/full.fifo start_tool full

for name in closed broken full; do wait_ready "$name"; done
post start --client A --entity X
for name in closed broken full; do wait_line "$name" "    X" 1 15; done
[[ $(readlink "/proc/$(cat "$tmp/closed.pid")/fd/1") == /dev/null ]] ||
  fail "closed: descriptor 1 is $(readlink "/proc/$(cat "$tmp/closed.pid")/fd/1"), not /dev/null"
post end
for name in closed broken full; do wait_line "$name" "Sync Plan Ended" 1 15; done

wait_tool closed 30
wait_tool broken 30
expect_clean_exit closed 0 10 45
expect_clean_exit broken 0 10 45

# The full pipe: drained well after the tool's stop time.
sleep 3
timeout 20 cat <&3 >"$tmp/full.drained" &
drainer=$!
pids+=($drainer)
wait_tool full 20
expect_clean_exit full 0 10 60
stop_pid "$drainer"
exec 3>&-
tail -c 16 "$tmp/full.drained" | tr -d '\0' | grep -q -x -E '\.+' || fail "the dots did not reach the full pipe"

for name in closed broken full; do
  while IFS= read -r line; do
    [[ $(count_lines "$name" "$line") == 1 ]] || fail "$name: '$line' reported $(count_lines "$name" "$line") times"
  done < <(plan_lines A X; echo "Sync Plan Ended")
  expect_cpu_below "$name" 0.3
done
echo "ok: standard output closed ($(elapsed closed)s), broken ($(elapsed broken)s), full ($(elapsed full)s)"
