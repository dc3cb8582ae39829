# Standard error and standard output the journal's stream (JOURNAL_STREAM,
# as systemd sets it), with a journal of the test's own
# (e2e/journal-stream.py):
#   lines   --follow: each console line is an entry on the native socket,
#           its MESSAGE without the console prefix, PRIORITY=6,
#           SYSLOG_IDENTIFIER=plan-observer; nothing on the stream
#   wide    --follow --json, standard output the stream too: a plan start
#           of 5000 clients is one entry whose MESSAGE parses whole
#   stuck   --follow, a journal that never reads, a flood: SIGTERM ends the
#           run within 2 s, exit 1, the lines still waiting counted (the
#           system log's message goes to the classic socket then)

start_bus bus
start_log_sink "$MURRIN_SYSLOG_SOCKET" "$tmp/syslog.received"
TOOL_ARGS=--follow start_journaled_tool lines read
TOOL_ARGS="--follow --json" start_journaled_tool wide read --stdout
TOOL_ARGS=--follow start_journaled_tool stuck stuck
for name in lines wide stuck; do wait_ready "$name"; done

clients=()
for ((i = 0; i < 5000; i++)); do clients+=(--client "client-$i"); done
post start "${clients[@]}" --entity X || fail "corvane-post failed: $(cat "$tmp/post.log")"
post end
post start --client A --entity X --count 3000 || fail "corvane-post --count failed: $(cat "$tmp/post.log")"
ended() { at_least 1 "$tmp/lines.entries" '"MESSAGE": \["Sync Plan Ended"\]' && at_least 1 "$tmp/wide.entries" '"plan-end'; }
wait_for 30 ended || true
sleep 2
signalled=$(now)
signal_tools TERM lines wide stuck
for name in lines wide stuck; do wait_tool "$name" 10; done
expect_ended stuck "$signalled" 0 2.0 SIGTERM
took=$ended_in
expect_clean_exit stuck 1 0 60
expect_clean_exit lines 0 0 60
expect_clean_exit wide 0 0 60

expect_python "the journal's entries are not what the console log wrote" <<'PY'
lines = json_lines("lines.entries")
messages = [e["MESSAGE"][0] for e in lines if e.get("SYSLOG_IDENTIFIER") == ["plan-observer"]]
assert "New Sync Plan Started" in messages, messages[:5]
assert "     client-4999" in messages and "Sync Plan Ended" in messages
start = next(e for e in lines if e["MESSAGE"] == ["New Sync Plan Started"])
assert start["PRIORITY"] == ["6"], start
assert not any(m[:4].isdigit() and "plan-observer[" in m for m in messages), "a console prefix in a MESSAGE"
assert open(f"{tmp}/lines.entries.stream", "rb").read() == b"", "lines on the stream"

events = [json.loads(e["MESSAGE"][0]) for e in json_lines("wide.entries") if e["MESSAGE"][0].startswith("{")]
wide = next(e for e in events if e["event"] == "plan-start")
assert wide["clients"] == [f"client-{i}" for i in range(5000)], len(wide["clients"])
PY
grep -q -E "plan-observer\[[0-9]+\]: [0-9]+ console log lines could not be written to standard error: it was still full when the run was asked to stop\$" \
  "$tmp/syslog.received" || fail "stuck: no system-log message for the lines still waiting: $(cat "$tmp/syslog.received" 2>/dev/null)"
echo "ok: console lines and a 5000-client event as native entries; a stuck journal ended ${took}s after SIGTERM, exit 1"
