# A sustained flood: corvane-post --count N posts N plan starts as fast as
# the bus takes them (while a hostile peer adds malformed bodies), then one
# end. The bus can queue them all, so the tool reports every one of the N
# starts, never spins, and stops on time.
count=3000

start_bus bus
start_tool tool
wait_ready tool
post start --client A --entity X --count "$count" &
poster=$!
"$e2ebin/e2e_hostile_peer" wrong-signature 200 2>"$tmp/peer.err" || fail "peer: $(cat "$tmp/peer.err")"
wait "$poster" || fail "corvane-post --count failed: $(cat "$tmp/post.log")"
wait_line tool "New Sync Plan Started" "$count" 60
post end
wait_line tool "Sync Plan Ended" 1 15
wait_tool tool 40
expect_clean_exit tool 0 10 80
expect_cpu_below tool 0.5

starts=$(count_lines tool "New Sync Plan Started")
[[ "$starts" == "$count" ]] || fail "$starts plan starts reported, $count posted"
[[ $(count_lines tool "     A") == "$count" ]] || fail "client lines: $(count_lines tool "     A"), expected $count"
[[ $(count_lines tool "    X") == "$count" ]] || fail "entity lines: $(count_lines tool "    X"), expected $count"
echo "ok: flood of $count starts ($(elapsed tool)s, $(cat "$tmp/tool.times")s CPU)"
