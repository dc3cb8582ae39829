# On a terminal, as a person runs it: script(1) gives the tool one
# pseudo-terminal for standard output and standard error. The dots show as
# they are printed; every report line starts at the left edge (the console
# log ends the dots' line before it, with one line break); no line is empty;
# and the run ends with the dots' line ended.
command -v script >/dev/null || fail "script(1) is not installed (bsdutils)"

start_bus bus
TOOL_PREFIX="script -q -e -O /dev/null -c" start_tool terminal
wait_ready terminal
post start --client A --entity X || fail "corvane-post start failed: $(cat "$tmp/post.log")"
sleep 5
post end || fail "corvane-post end failed: $(cat "$tmp/post.log")"
wait_tool terminal 40
expect_clean_exit terminal 0 10 40

# What the terminal showed, one line each (its line ends are CR LF).
tr -d '\r' <"$tmp/terminal.out" >"$tmp/shown"
report=$(console_prefix plan-observer)
if grep -q -E "\\.$report" "$tmp/shown"; then fail "a report stuck to the dots: $(grep -E "\\.$report" "$tmp/shown")"; fi
if grep -q -v -E "^(\\.+|$report.*)\$" "$tmp/shown"; then
  fail "a line that is neither dots nor a report: $(grep -n -v -E "^(\\.+|$report.*)\$" "$tmp/shown" | head -3)"
fi
tail -c 1 "$tmp/terminal.out" | cmp -s - <(printf '\n') || fail "the dots' line is not ended at exit"
[[ $(sed -n 1p "$tmp/shown") =~ ^\.+$ ]] || fail "the run does not start with dots: $(sed -n 1p "$tmp/shown")"
[[ $(sed -n 2p "$tmp/shown") =~ New\ Sync\ Plan\ Started$ ]] || fail "no plan start after the first dots: $(sed -n 2p "$tmp/shown")"
for line in "New Sync Plan Started" "     A" "    X" "Sync Plan Ended"; do
  [[ $(grep -c -E "$report${line}\$" "$tmp/shown") == 1 ]] || fail "'$line' not shown once"
done
echo "ok: on a terminal every report starts at the left edge ($(wc -l <"$tmp/shown") lines, $(elapsed terminal)s)"
