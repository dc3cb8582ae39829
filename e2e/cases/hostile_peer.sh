# A hostile peer on the bus sends odd notification bodies (wrong
# signatures, two objects, odd types, a 1 MB user info, nesting to the bus's
# limit and past it, an empty name) around a real plan: the tool never
# crashes, never spins, still reports the well-formed plan in full, and
# stops on time.

start_bus bus
start_tool tool
wait_ready tool
"$e2ebin/e2e_hostile_peer" all 3 2>"$tmp/peer1.err" || fail "peer: $(cat "$tmp/peer1.err")"
post start --client A --client B --entity X
"$e2ebin/e2e_hostile_peer" all 2 2>"$tmp/peer2.err" || fail "peer: $(cat "$tmp/peer2.err")"
wait_line tool "     A" 1 15
post end
wait_line tool "Sync Plan Ended" 1 15
# Bodies of the notification's shape start plans of their own (the tool
# takes them as plans); a last batch, then the end that lets the tool stop.
"$e2ebin/e2e_hostile_peer" all 1 2>"$tmp/peer3.err" || fail "peer: $(cat "$tmp/peer3.err")"
post end
wait_line tool "Sync Plan Ended" 2 15
wait_tool tool 40
expect_clean_exit tool 0 10 45
expect_cpu_below tool 0.5

# The well-formed plan, line for line and in order.
messages tool >"$tmp/messages"
plan_lines "A B" X >"$tmp/expected"
# Malformed bodies that still have the shape (odd user-info values, the huge
# list) may write start lines of their own; the real plan's lines come as a
# block. Find that block among all of them.
grep -q -x -F "     A" "$tmp/messages" || fail "client A not reported"
awk 'NR==FNR { want[FNR] = $0; n = FNR; next }
     { line[FNR] = $0 }
     END { for (i = 1; i + n - 1 <= FNR; i++) { ok = 1; for (k = 1; k <= n; k++) if (line[i + k - 1] != want[k]) { ok = 0; break }
           if (ok) exit 0 } exit 1 }' "$tmp/expected" "$tmp/messages" ||
  fail "the well-formed plan was not reported as seven lines in order"
[[ $(count_lines tool "Sync Plan Ended") -ge 1 ]] || fail "the plan end was not reported"
echo "ok: hostile peer ($(elapsed tool)s, $(wc -l <"$tmp/messages") console lines, $(cat "$tmp/tool.times")s CPU)"
