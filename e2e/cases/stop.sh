# SIGTERM while the outputs take nothing, during a flood of plan starts:
# standard error a FIFO whose reader never reads (--follow), standard output
# one (--follow --json), left blocking. The tool waits for room as long as a stuck reader
# allows, not longer: SIGTERM ends --follow and --follow --json within 2 s
# of the signal, exit 1, the lines still waiting counted in one system-log
# message; what did go out is whole lines only. Without --follow the dots
# written into a file before a SIGTERM are there after it.

start_bus bus
start_log_sink "$MURRIN_SYSLOG_SOCKET" "$tmp/syslog.received"

# Each FIFO is held open by this script for reading and writing, so the
# tool's open does not wait and the FIFO always has a reader: one that
# never reads.
for fifo in follow.fifo json.fifo; do mkfifo "$tmp/$fifo"; done
exec 7<>"$tmp/follow.fifo" 8<>"$tmp/json.fifo"
cat >"$tmp/into-fifos.sh" <<'WRAP'
#!/usr/bin/env bash
exec 7>&- 8>&-
if [[ -n "${FIFO_OUT:-}" ]]; then exec "$@" >"$FIFO_OUT"; fi
exec "$@" 2>"$FIFO_ERR"
WRAP
chmod +x "$tmp/into-fifos.sh"
FIFO_ERR=$tmp/follow.fifo TOOL_PREFIX=$tmp/into-fifos.sh TOOL_ARGS=--follow start_tool follow
FIFO_OUT=$tmp/json.fifo TOOL_PREFIX=$tmp/into-fifos.sh TOOL_ARGS="--follow --json" \
  start_tool json
TOOL_ARGS= start_tool dots
for name in follow json dots; do wait_ready "$name"; done
ready=$(now)

# Far more than a FIFO holds (64 KiB): both tools are left waiting.
post start --client A --client B --entity X --count 3000 || fail "corvane-post failed: $(cat "$tmp/post.log")"
# The dots' run, 5 s after its start (two dots by then, even late), is
# ended as a console program is.
sleep_until "$ready" 5
signal_tools TERM dots
sleep 1
for name in follow json; do
  [[ ! -f "$tmp/$name.rc" ]] || fail "$name ended before the signal: $(cat "$tmp/$name.rc")"
done
signalled=$(now)
signal_tools TERM follow json
wait_tool follow 10
wait_tool json 10
wait_tool dots 10
for name in follow json; do
  expect_ended "$name" "$signalled" 0 2.0 SIGTERM
  expect_clean_exit "$name" 1 0 60
done
[[ $(cat "$tmp/dots.rc") == 143 ]] || fail "dots: exit $(cat "$tmp/dots.rc"), not the signal's 143"
dots=$(dots dots)
((dots >= 1)) || fail "dots: nothing in the file after the signal"

# The reason, once per run.
wait_for 5 at_least 3 "$tmp/syslog.received" 'could not be written' || true
grep -q -E "plan-observer\[[0-9]+\]: [0-9]+ console log lines could not be written to standard error: it was still full when the run was asked to stop\$" \
  "$tmp/syslog.received" || fail "no system-log message for the lines still waiting: $(cat "$tmp/syslog.received" 2>/dev/null)"
grep -q -E "plan-observer\[[0-9]+\]: [0-9]+ JSON event lines could not be written to standard output: it was still full when the run was asked to stop\$" \
  "$tmp/syslog.received" || fail "no system-log message for the events still waiting: $(cat "$tmp/syslog.received" 2>/dev/null)"

# What went out: whole lines, nothing cut (the readers drain the FIFOs now).
timeout 2 cat <&7 >"$tmp/follow.read" || true
timeout 2 cat <&8 >"$tmp/json.events" || true
for name in follow; do
  read=$tmp/$name.read
  [[ -s "$read" ]] || fail "$name: nothing went out before the FIFO filled"
  [[ $(tail -c 1 "$read" | od -An -c | tr -d ' ') == '\n' ]] || fail "$name: the last line is cut"
  foreign=$(grep -c -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ plan-observer\[[0-9]+:[0-9]+\] ' "$read" || true)
  [[ "$foreign" == 0 ]] || fail "$name: $foreign lines cut or foreign: $(grep -v -E '^[0-9]{4}-' "$read" | head -3)"
done
[[ -s "$tmp/json.events" ]] || fail "json: no event went out before the FIFO filled"
expect_python "json: an event on standard output is cut: $(tail -c 300 "$tmp/json.events")" <<'PY'
assert open(f"{tmp}/json.events", encoding="utf-8").read().endswith("\n"), "the last event is cut"
json_lines("json.events")
PY
echo "ok: SIGTERM ended --follow in $(ended_after follow "$signalled")s and --follow --json in $(ended_after json "$signalled")s, exit 1 each, lost lines reported; $dots dots kept"
