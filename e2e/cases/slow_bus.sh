# A slow bus is kept: the tool reaches a real dbus-daemon through a proxy that
# hands on everything the daemon sends some time late, so that connecting
# takes longer than the tool's 1 s bound. The tool keeps that connection,
# says the bus is back once it has answered, reports a plan posted on the
# real daemon, and stops 10 to 14 s after the plan end plus the bus's own
# delay. A row per delay, all at once.

# delay in seconds | whether the answer can come within the 1 s bound
rows=(
  "0.3 maybe"
  "0.6 no"
  "0.9 no"
)

for i in "${!rows[@]}"; do
  read -r delay _ <<<"${rows[$i]}"
  start_bus "real$i"
  "$e2ebin/e2e_latency_proxy" "$tmp/slow$i.bus" "$tmp/real$i.bus" "$delay" 2>"$tmp/proxy$i.log" &
  pids+=($!)
  wait_socket "$tmp/slow$i.bus" "latency proxy $i"
  DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/slow$i.bus start_tool "slow$i"
done

# Connecting takes a few round trips, each one delay long.
for i in "${!rows[@]}"; do wait_ready "slow$i"; done
for i in "${!rows[@]}"; do
  DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/real$i.bus post start --client "A$i" --entity X
done
for i in "${!rows[@]}"; do
  wait_line "slow$i" "     A$i" 1 8
  DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/real$i.bus post end
  now >"$tmp/slow$i.planend"
done
for i in "${!rows[@]}"; do wait_line "slow$i" "Sync Plan Ended" 1 8; done
for i in "${!rows[@]}"; do wait_tool "slow$i" 30; done

summary=()
for i in "${!rows[@]}"; do
  read -r delay within <<<"${rows[$i]}"
  name=slow$i
  expect_clean_exit "$name" 0 10 30
  expect_ended "$name" "$(cat "$tmp/$name.planend")" 9.5 "$(awk -v d="$delay" 'BEGIN { print 14 + d + 1 }')" \
    "the plan end, on a bus ${delay}s slow (10..14 s + ${delay} s)"
  [[ $(count_lines "$name" "New Sync Plan Started") == 1 ]] || fail "$name: the plan was not reported once"

  # Late is not lost: said at most once, and then always followed by the
  # bus being back; never the note about a plan in progress (none was).
  lost=$(count_lines "$name" "$(bus_lost_line "unix:path=$tmp/slow$i.bus" "no answer yet")")
  back=$(count_lines "$name" "session bus connected again")
  [[ "$within" == maybe || "$lost" == 1 ]] || fail "$name: a bus ${delay}s slow was not said to be late ($lost)"
  [[ "$lost" -le 1 && "$back" == "$lost" ]] || fail "$name: said lost $lost times and back $back times"
  grep -q "not available" "$tmp/$name.err" && [[ "$lost" == 0 ]] && fail "$name: a loss said with another reason"
  grep -q "may have been missed" "$tmp/$name.err" && fail "$name: a plan was said to be in progress"
  expect_cpu_below "$name" 0.3
  # When the tool heard the plan start, from its own start.
  heard=$(grep -m1 -F "New Sync Plan Started" "$tmp/$name.err" | cut -d' ' -f1,2)
  heard=$(awk -v a="$(cat "$tmp/$name.started")" -v b="$(date -d "$heard" +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  summary+=("${delay}s: said away $lost, plan heard at ${heard}s, stopped ${ended_in}s after its end;")
done
echo "ok: slow bus (${summary[*]})"
