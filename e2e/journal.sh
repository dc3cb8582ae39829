#!/usr/bin/env bash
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
source "$(dirname "$0")/lib.sh"

start_bus bus
"$e2ebin/e2e_log_sink" "$MURRIN_SYSLOG_SOCKET" "$tmp/syslog.received" 2>"$tmp/sink.err" &
pids+=($!)
for ((i = 0; i < 50; i++)); do [[ -S "$MURRIN_SYSLOG_SOCKET" ]] && break; sleep 0.1; done
[[ -S "$MURRIN_SYSLOG_SOCKET" ]] || fail "the system log receiver did not start: $(cat "$tmp/sink.err")"

journal=$(cd "$(dirname "$0")" && pwd)/journal-stream.py
run() {  # run NAME MODE [--stdout]: the tool NAME under its own journal
  local name=$1 mode=$2
  shift 2
  MURRIN_JOURNAL_SOCKET=$tmp/$name.journal TOOL_PREFIX="python3 $journal $mode $tmp/$name.entries $* --" \
    start_tool "$name"
}
TOOL_ARGS=--follow run lines read
TOOL_ARGS="--follow --json" run wide read --stdout
TOOL_ARGS=--follow run stuck stuck
for name in lines wide stuck; do wait_ready "$name"; done

clients=()
for ((i = 0; i < 5000; i++)); do clients+=(--client "client-$i"); done
post start "${clients[@]}" --entity X || fail "corvane-post failed: $(cat "$tmp/post.log")"
post end
post start --client A --entity X --count 3000 || fail "corvane-post --count failed: $(cat "$tmp/post.log")"
for ((i = 0; i < 300; i++)); do
  grep -q '"MESSAGE": \["Sync Plan Ended"\]' "$tmp/lines.entries" 2>/dev/null &&
    (($(grep -c '"plan-end' "$tmp/wide.entries" 2>/dev/null || true) >= 1)) && break
  sleep 0.1
done
sleep 2
signalled=$(date +%s.%N)
for name in lines wide stuck; do kill -TERM "$(cat "$tmp/$name.pid")"; done
for name in lines wide stuck; do wait_tool "$name" 10; done
took=$(ended_after stuck "$signalled")
within "$took" 0 2.0 || fail "stuck: ended ${took}s after SIGTERM, not within 2 s"
expect_clean_exit stuck 1 0 60
expect_clean_exit lines 0 0 60
expect_clean_exit wide 0 0 60

python3 - "$tmp" <<'PY' || fail "the journal's entries are not what the console log wrote"
import json, sys
tmp = sys.argv[1]
def entries(name):
    return [json.loads(line) for line in open(f"{tmp}/{name}.entries", encoding="utf-8")]

lines = entries("lines")
messages = [e["MESSAGE"][0] for e in lines if e.get("SYSLOG_IDENTIFIER") == ["plan-observer"]]
assert "New Sync Plan Started" in messages, messages[:5]
assert "     client-4999" in messages and "Sync Plan Ended" in messages
start = next(e for e in lines if e["MESSAGE"] == ["New Sync Plan Started"])
assert start["PRIORITY"] == ["6"], start
assert not any(m[:4].isdigit() and "plan-observer[" in m for m in messages), "a console prefix in a MESSAGE"
assert open(f"{tmp}/lines.entries.stream", "rb").read() == b"", "lines on the stream"

events = [json.loads(e["MESSAGE"][0]) for e in entries("wide") if e["MESSAGE"][0].startswith("{")]
wide = next(e for e in events if e["event"] == "plan-start")
assert wide["clients"] == [f"client-{i}" for i in range(5000)], len(wide["clients"])
PY
grep -q -E "plan-observer\[[0-9]+\]: [0-9]+ console log lines could not be written to standard error: it was still full when the run was asked to stop\$" \
  "$tmp/syslog.received" || fail "stuck: no system-log message for the lines still waiting: $(cat "$tmp/syslog.received" 2>/dev/null)"
echo "ok: console lines and a 5000-client event as native entries; a stuck journal ended ${took}s after SIGTERM, exit 1"
