# The plan's facts as journal fields, with standard error the journal's
# stream (JOURNAL_STREAM, as systemd sets it) and a journal of the test's own
# (e2e/journal-stream.py, which reads the native protocol, entries in a
# sealed memory file included):
#   fields  --follow: "New Sync Plan Started" carries PLAN_EVENT=plan-start,
#           PLAN_SENDER (the poster's unique name), a PLAN_CLIENT and a
#           PLAN_ENTITY per client and entity in order; "Sync Plan Ended"
#           PLAN_EVENT=plan-end, PLAN_SENDER and PLAN_DURATION_S; no other
#           entry carries any; no MESSAGE has the console prefix; nothing on
#           the stream. A start of 5000 clients lists 999 of them and
#           PLAN_CLIENT_LEFT_OFF=4001, so that the journal keeps the entry
#   json    --follow --json, standard output the stream too: the same fields
#           on the console's entries, and the 5000-client event (past what a
#           datagram holds) one entry whose MESSAGE parses whole

start_bus bus
TOOL_ARGS=--follow start_journaled_tool fields read
TOOL_ARGS="--follow --json" start_journaled_tool json read --stdout
for name in fields json; do wait_ready "$name"; done

post start --client A --client $'B\tb' --entity X --entity Y || fail "corvane-post failed: $(cat "$tmp/post.log")"
post end || fail "corvane-post failed: $(cat "$tmp/post.log")"
clients=()
padding=$(printf '%064d' 0)
for ((i = 0; i < 5000; i++)); do clients+=(--client "client-$i-$padding"); done
post start "${clients[@]}" --entity X || fail "corvane-post failed: $(cat "$tmp/post.log")"
post end || fail "corvane-post failed: $(cat "$tmp/post.log")"
ended() {
  at_least 2 "$tmp/fields.entries" '"MESSAGE": \["Sync Plan Ended"\]' &&
    at_least 2 "$tmp/json.entries" '"MESSAGE": \["Sync Plan Ended"\]' &&
    at_least 2 "$tmp/json.entries" '\\"event\\":\\"plan-end'
}
wait_for 30 ended || true
signal_tools TERM fields json
for name in fields json; do wait_tool "$name" 10; done
expect_clean_exit fields 0 0 60
expect_clean_exit json 0 0 60

expect_python "the journal's entries do not carry the plan's fields" <<'PY'
padding = "0" * 64
many = [f"client-{i}-{padding}" for i in range(5000)]

def plan_fields(entry):
    return {k: v for k, v in entry.items() if k.startswith("PLAN_")}

def check_console(name):
    found = json_lines(f"{name}.entries")
    ours = [e for e in found if e.get("SYSLOG_IDENTIFIER") == ["plan-observer"] and not e["MESSAGE"][0].startswith("{")]
    for e in ours:
        message = e["MESSAGE"][0]
        assert not re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} plan-observer\[", message), f"{name}: prefix in {message!r}"
        assert e["PRIORITY"] == ["6"], e
    carriers = [(e["MESSAGE"][0], plan_fields(e)) for e in ours if plan_fields(e)]
    assert [m for m, _ in carriers] == ["New Sync Plan Started", "Sync Plan Ended"] * 2, [m for m, _ in carriers]
    (_, start), (_, end), (_, wide), (_, wide_end) = carriers
    for fields in (start, end, wide, wide_end):
        assert len(fields["PLAN_SENDER"]) == 1 and re.fullmatch(r":\d+\.\d+", fields["PLAN_SENDER"][0]), fields
    assert start["PLAN_EVENT"] == ["plan-start"], start
    assert start["PLAN_CLIENT"] == ["A", "B\tb"], start
    assert start["PLAN_ENTITY"] == ["X", "Y"], start
    assert set(start) == {"PLAN_EVENT", "PLAN_SENDER", "PLAN_CLIENT", "PLAN_ENTITY"}, start
    for fields in (end, wide_end):
        assert fields["PLAN_EVENT"] == ["plan-end"], fields
        assert len(fields["PLAN_DURATION_S"]) == 1 and re.fullmatch(r"\d+\.\d{3}", fields["PLAN_DURATION_S"][0]), fields
    assert wide["PLAN_CLIENT"] == many[:999], len(wide["PLAN_CLIENT"])
    assert wide["PLAN_CLIENT_LEFT_OFF"] == ["4001"], wide
    assert wide["PLAN_ENTITY"] == ["X"], wide
    # Every client still has its console line, its own entry.
    messages = [e["MESSAGE"][0] for e in ours]
    assert all(f"     {c}" in messages for c in many[-3:]), "the last clients' lines"
    return found

check_console("fields")
assert open(f"{tmp}/fields.entries.stream", "rb").read() == b"", "lines on the stream"
found = check_console("json")
events = [json.loads(e["MESSAGE"][0]) for e in found if e["MESSAGE"][0].startswith("{")]
starts = [e for e in events if e["event"] == "plan-start"]
assert [s["clients"] for s in starts] == [["A", "B\tb"], many], [len(s["clients"]) for s in starts]
assert len([e for e in events if e["event"] == "plan-end"]) == 2
PY
echo "ok: plan starts and ends carry their fields in the journal; a 5000-client start lists 999 and counts the rest"
