# A peer posts a plan start whose user info has 100,000 keys besides the
# plan's two (WIDE_KEYS to change it), then a normal plan follows: the tool
# reports the wide plan's clients and entity, then the normal plan in full
# and in order, stops on time and never spins. The delay of the normal
# plan's report is printed as a figure; its bound here is only a generous
# one (the time is the bench's to judge).
keys=${WIDE_KEYS:-100000}

start_bus bus
start_tool tool
wait_ready tool
"$e2ebin/e2e_hostile_peer" wide "$keys" 2>"$tmp/peer.err" || fail "peer: $(cat "$tmp/peer.err")"
posted=$(now)
post start --client A --client B --entity X
wait_line tool "     A" 1 30
post end
wait_line tool "Sync Plan Ended" 1 15
wait_tool tool 40
expect_clean_exit tool 0 10 45
expect_cpu_below tool 0.5

messages tool >"$tmp/messages"
{ plan_lines "W1 W2" WX; plan_lines "A B" X; echo "Sync Plan Ended"; } >"$tmp/expected"
diff "$tmp/expected" "$tmp/messages" >"$tmp/diff" || fail "console lines differ from the two plans: $(head -20 "$tmp/diff")"

# The normal plan's delay: from its post to the time stamp of its first
# client line.
stamp=$(grep -m1 -E '\] {6}A$' "$tmp/tool.err" | cut -d' ' -f1,2) || fail "no time stamp on the line of client A"
delay=$(awk -v a="$posted" -v b="$(date -d "$stamp" +%s.%N)" 'BEGIN { printf "%.3f\n", b - a }')
echo "ok: wide user info ($keys keys; next plan reported ${delay}s after its post; $(elapsed tool)s, $(cat "$tmp/tool.times")s CPU)"
