# The journal route of doc/fleet.md, run as it is written: a central
# systemd-journal-remote started as the page's drop-in starts it (its
# listening socket handed over as descriptor 3, as
# systemd-journal-remote.socket hands it), on the loopback address and a
# port the system picks, and systemd-journal-upload sending a machine's
# journal to the page's URL with the central host's name and port swapped
# in. The machine's journal is a journal directory of this run's own
# (systemd-journal-remote writes it from the journal's export format): the
# entries a plan makes, with their fields as the tool sets them: a
# plan start of 1,000 clients (a journal entry holds at most 1,024 fields)
# and two entities, its end with the duration,
# and a failure report. At the centre the page's selections must find them
# with every field and every value whole and in order, and nothing else.
remote=/lib/systemd/systemd-journal-remote
upload=/lib/systemd/systemd-journal-upload
for program in "$remote" "$upload"; do
  [[ -x "$program" ]] || fail "$program is missing (scripts/setup.sh installs systemd-journal-remote)"
done

dropin=$(doc_block fleet.md /etc/systemd/system/systemd-journal-remote.service.d/http.conf)
config=$(doc_block fleet.md /etc/systemd/journal-upload.conf)
[[ -n "$dropin" ]] || fail "no drop-in for systemd-journal-remote in doc/fleet.md"
[[ -n "$config" ]] || fail "no journal-upload.conf in doc/fleet.md"
central_line=$(sed -n 's|^ExecStart=\(/.\+\)$|\1|p' <<<"$dropin")
url=$(sed -n 's|^URL=||p' <<<"$config")
[[ $central_line == "$remote "* ]] || fail "the drop-in does not start $remote: $dropin"
[[ -n "$url" ]] || fail "journal-upload.conf names no URL: $config"
# The reading lines of the page, each with the central folder swapped in.
mapfile -t selections < <(grep '^journalctl -D /var/log/journal/remote ' "$root/doc/fleet.md")
[[ ${#selections[@]} -ge 3 ]] || fail "doc/fleet.md has no journalctl lines for the central host"

# The machine's journal: the export format of the entries, written into a
# journal file by systemd-journal-remote itself (the same writer the
# centre uses), in a directory as the machine's /var/log/journal is.
mkdir -p "$tmp/machine" "$tmp/central"
python3 - "$tmp/export" <<'PY'
import struct, sys, time
def field(name, value):
    data = value.encode()
    # A value with a line feed goes in the binary form, with its length.
    if b"\n" in data:
        return name.encode() + b"\n" + struct.pack("<Q", len(data)) + data + b"\n"
    return name.encode() + b"=" + data + b"\n"
now = int(time.time() * 1e6)
# A boot id: without one systemd-journal-remote (Debian 13's) takes no
# entry that has a monotonic time.
common = [("_BOOT_ID", "0123456789abcdef0123456789abcdef"), ("_HOSTNAME", "host-a"), ("_UID", "1000"), ("_PID", "4242"), ("_TRANSPORT", "journal"),
          ("_SYSTEMD_USER_UNIT", "plan-observer.service"), ("SYSLOG_IDENTIFIER", "plan-observer")]
clients = ["A"] + ["client-%04d" % i for i in range(2, 998)] + ["Zoë's phone", "a=b", "x" * 20000]
start = [("MESSAGE", "New Sync Plan Started"), ("PRIORITY", "6"), ("PLAN_EVENT", "plan-start"), ("PLAN_SENDER", ":1.42")]
start += [("PLAN_CLIENT", c) for c in clients] + [("PLAN_ENTITY", "Contacts"), ("PLAN_ENTITY", "Calendars")]
end = [("MESSAGE", "Sync Plan Ended"), ("PRIORITY", "6"), ("PLAN_EVENT", "plan-end"), ("PLAN_SENDER", ":1.42"),
       ("PLAN_DURATION_S", "1.548")]
report = [("MESSAGE", "objcMain caught an exception:\nname   : X\nreason : Y"), ("PRIORITY", "5"),
          ("MURRIN_FACILITY", "YSLog"), ("SYSLOG_PID", "4242")]
with open(sys.argv[1], "wb") as out:
    for i, entry in enumerate([start, end, report]):
        stamp = [("__REALTIME_TIMESTAMP", str(now + i)), ("__MONOTONIC_TIMESTAMP", str(1000000 + i))]
        out.write(b"".join(field(k, v) for k, v in stamp + common + entry) + b"\n")
PY
"$remote" --output="$tmp/machine/system.journal" - <"$tmp/export" >"$tmp/machine.log" 2>&1 ||
  fail "systemd-journal-remote did not write the machine's journal: $(cat "$tmp/machine.log")"
[[ $(journalctl --file="$tmp/machine/system.journal" -q --no-pager -o json 2>/dev/null | wc -l) == 3 ]] ||
  fail "the machine's journal does not hold the three entries: $(cat "$tmp/machine.log")"

# The centre: the page's command line with this run's folder, its socket
# made here and handed over as descriptor 3 (LISTEN_FDS=1).
central_line=$(swap "$central_line" --output=/var/log/journal/remote/ "--output=$tmp/central/")
read -r -a central_words <<<"$central_line"
python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
s.listen(16)
if s.fileno() != 3:
    os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".part", sys.argv[1])
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execv(sys.argv[2], sys.argv[2:])' "$tmp/port" "${central_words[@]}" >"$tmp/central.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$tmp/port" || fail "systemd-journal-remote did not listen: $(cat "$tmp/central.log")"
port=$(cat "$tmp/port")

# The machine: the page's URL, the central host on the loopback address.
url=$(swap "$url" logs.example.net:19532 "127.0.0.1:$port")
timeout 30 "$upload" --url="$url" --directory="$tmp/machine" --save-state="$tmp/upload.state" --follow=no \
  >"$tmp/upload.log" 2>&1 || fail "systemd-journal-upload failed: $(cat "$tmp/upload.log")
--- systemd-journal-remote: $(cat "$tmp/central.log")"
grep -q '^LAST_CURSOR=' "$tmp/upload.state" || fail "systemd-journal-upload kept no cursor: $(cat "$tmp/upload.state")"

# At the centre: each of the page's selections, with the central folder.
arrived() { [[ $(journalctl -D "$tmp/central" -q --no-pager -o json -t plan-observer 2>/dev/null | wc -l) == 3 ]]; }
wait_for 10 arrived || fail "the entries did not reach the centre: $(journalctl -D "$tmp/central" --no-pager 2>&1 | head -n 5)
--- systemd-journal-remote: $(cat "$tmp/central.log")"
for line in "${selections[@]}"; do
  line=$(swap "$line" /var/log/journal/remote "$tmp/central")
  read -r -a words <<<"$line"
  [[ " ${words[*]} " == *" -o json "* ]] || words+=(-o json)
  "${words[@]}" -a --no-pager >"$tmp/selected.json" 2>"$tmp/selected.err" ||
    fail "'$line' failed: $(cat "$tmp/selected.err")"
  expect_python "'$line' did not find the entries whole" "$line" <<'PY'
line = args[0]
entries = json_lines("selected.json")
clients = ["A"] + ["client-%04d" % i for i in range(2, 998)] + ["Zoë's phone", "a=b", "x" * 20000]
by_event = {}
for e in entries:
    assert values(e, "_HOSTNAME") == ["host-a"] and values(e, "SYSLOG_IDENTIFIER") == ["plan-observer"], e
    by_event.setdefault((values(e, "PLAN_EVENT") or ["report"])[0], []).append(e)
want = {"-t plan-observer": {"plan-start", "plan-end", "report"}, "PLAN_EVENT=plan-start": {"plan-start"},
        "PLAN_CLIENT=": {"plan-start"}, "MURRIN_FACILITY=YSLog": {"report"}}
expected = next(v for k, v in want.items() if k in line)
assert set(by_event) == expected and all(len(v) == 1 for v in by_event.values()), (line, sorted(by_event))
if "plan-start" in by_event:
    start = by_event["plan-start"][0]
    assert values(start, "PLAN_CLIENT") == clients, len(values(start, "PLAN_CLIENT"))
    assert values(start, "PLAN_ENTITY") == ["Contacts", "Calendars"], values(start, "PLAN_ENTITY")
    assert values(start, "PLAN_SENDER") == [":1.42"] and start["PRIORITY"] == "6", start
if "plan-end" in by_event:
    end = by_event["plan-end"][0]
    assert values(end, "PLAN_DURATION_S") == ["1.548"] and values(end, "PLAN_SENDER") == [":1.42"], end
if "report" in by_event:
    report = by_event["report"][0]
    assert report["MESSAGE"] == "objcMain caught an exception:\nname   : X\nreason : Y", report
    assert (report["PRIORITY"], report["SYSLOG_PID"]) == ("5", "4242"), report
PY
done
echo "ok: the plan's entries crossed from systemd-journal-upload to systemd-journal-remote over HTTP (port $port)" \
  "with every field whole (1,000 PLAN_CLIENT values in order); each of the page's ${#selections[@]} selections found its entries"
