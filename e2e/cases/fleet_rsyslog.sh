# The rsyslog recipe of doc/fleet.md, run as it is written: two real rsyslogd
# on this machine, a local one that takes the tool's entries on a private
# socket (as /dev/log would, and as the journal hands them on) and forwards
# them over TCP by the page's rule, and a central one that writes them to
# its two files by the page's input, templates and mmjsonparse rule, with
# the central host at 127.0.0.1 and a port of its own. The tool's failure
# reports (no engine library; an argument that is not UTF-8, a report of
# several lines) must arrive in fleet.log with their tag, process id,
# facility, level and text intact, and nothing else must; the JSON events
# of a run as the page's drop-in starts it (a plan, then SIGTERM) must
# arrive in plans.json, every event with its fields and the host, and
# nothing else must.
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
[[ -x "$rsyslogd" ]] || fail "rsyslogd is missing (scripts/setup.sh installs rsyslog)"

forward=$(doc_block fleet.md /etc/rsyslog.d/60-plan-observer-forward.conf)
central=$(doc_block fleet.md /etc/rsyslog.d/60-plan-observer-central.conf)
dropin=$(doc_block fleet.md '~/.config/systemd/user/plan-observer.service.d/json.conf')
[[ -n "$forward" ]] || fail "no forwarding rule in doc/fleet.md"
[[ -n "$central" ]] || fail "no central configuration in doc/fleet.md"
[[ -n "$dropin" ]] || fail "no drop-in for the JSON events in doc/fleet.md"
# The drop-in's command line, and its standard output to the journal.
json_args=$(sed -n 's|^ExecStart=/usr/bin/plan-observer \(.*\)$|\1|p' <<<"$dropin")
[[ $json_args == *--json* ]] || fail "the drop-in does not run the tool with --json: $dropin"
grep -q -x 'StandardOutput=journal' <<<"$dropin" || fail "the drop-in does not send standard output to the journal"

# start_rsyslogd NAME CONFIG: a private rsyslogd in $tmp/NAME (its work
# folder), checked first with -N1, which rejects a configuration rsyslogd
# would only complain about while running.
start_rsyslogd() {
  local name=$1 folder=$tmp/$1
  mkdir -p "$folder"
  printf 'global(workDirectory="%s")\n%s\n' "$folder" "$2" >"$folder/rsyslog.conf"
  "$rsyslogd" -N1 -f "$folder/rsyslog.conf" >"$folder/check.log" 2>&1 ||
    fail "rsyslogd rejects the $name configuration: $(cat "$folder/check.log")"
  "$rsyslogd" -n -C -f "$folder/rsyslog.conf" -i "$folder/rsyslogd.pid" >"$folder/rsyslogd.log" 2>&1 &
  pids+=($!)
}

# The central host: the page's input on a port the system picks, its file
# in this run's folder.
central=$(swap "$central" 'port="10514"' "port=\"0\" listenPortFileName=\"$tmp/central/port\"")
central=$(swap "$central" /var/log/plan-observer/fleet.log "$tmp/central/fleet.log")
central=$(swap "$central" /var/log/plan-observer/plans.json "$tmp/central/plans.json")
start_rsyslogd central "$central"
wait_for 10 test -s "$tmp/central/port" || fail "the central rsyslogd did not listen: $(cat "$tmp/central/rsyslogd.log")"
port=$(cat "$tmp/central/port")

# A machine of the fleet: its rsyslog reads a socket of its own, as Debian's
# reads /dev/log (and what journald hands on), then the page's rule.
forward=$(swap "$forward" logs.example.net 127.0.0.1)
forward=$(swap "$forward" 'port="10514"' "port=\"$port\"")
start_rsyslogd local "module(load=\"imuxsock\" SysSock.Use=\"off\")
input(type=\"imuxsock\" Socket=\"$tmp/local/log.socket\")
$forward"
wait_for 10 test -S "$tmp/local/log.socket" || fail "the local rsyslogd made no socket: $(cat "$tmp/local/rsyslogd.log")"
export MURRIN_SYSLOG_SOCKET=$tmp/local/log.socket

# Two failed runs: without the engine library (a copy of the tree without
# it), and with an argument that is not UTF-8 (a report of several lines).
make_tree tree
printf '#!/usr/bin/env bash\nexec "%s" "$(printf "\\xff")"\n' "$bin/plan-observer" >"$tmp/badarg.sh"
chmod +x "$tmp/badarg.sh"
start_bus bus
TOOL_PROGRAM=$tmp/tree/bin/plan-observer start_tool noengine
TOOL_PROGRAM=$tmp/badarg.sh start_tool badarg
# And a run as the drop-in starts it: its standard output handed to the local
# rsyslogd as the journal hands a service's output on (one entry per line,
# the tool's identifier and process id, facility daemon, level info).
mkfifo "$tmp/json.fifo"
TOOL_STDOUT=$tmp/json.fifo TOOL_ARGS=$json_args start_tool json
wait_for 5 test -s "$tmp/json.pid" || fail "the json run did not start"
json_pid=$(cat "$tmp/json.pid")
# The process id goes in the tag: the same bytes as logger's --id=PID, which
# also sends the id as the socket's credentials and is refused with EINVAL
# in a user namespace (the dbus-broker stage's as a normal user).
logger --socket "$MURRIN_SYSLOG_SOCKET" --socket-errors=on -t "plan-observer[$json_pid]" -p daemon.info \
  <"$tmp/json.fifo" 2>"$tmp/logger.log" &
pids+=($!)
wait_ready json
post start --client A --client B --entity X
wait_line json "    X" 1 10
post end
wait_line json "Sync Plan Ended" 1 10
kill -TERM "$json_pid"
wait_tool json 10
expect_clean_exit json 0 0 30
wait_tool noengine 20
wait_tool badarg 20
expect_clean_exit noengine 255 0 10
expect_clean_exit badarg 255 0 10
for name in noengine badarg; do
  # (The run without an engine says after it which file it did not find.)
  closing=$(tail -n 1 "$tmp/$name.err")
  pointer="plan-observer: failed with exit code 255; the reason is in the system log: syslog, tag plan-observer"
  [[ $closing == "$pointer" || $closing == "$pointer; the engine library: "* ]] ||
    fail "$name: the report did not go to the local rsyslogd: $(cat "$tmp/$name.err")"
done

fleet=$tmp/central/fleet.log
plans=$tmp/central/plans.json
arrived() { [[ -f "$fleet" ]] && (($(wc -l <"$fleet") >= 2)); }
wait_for 20 arrived ||
  fail "fewer than two reports reached the central rsyslogd: $(cat "$fleet" 2>/dev/null)
--- local rsyslogd: $(cat "$tmp/local/rsyslogd.log")
--- central rsyslogd: $(cat "$tmp/central/rsyslogd.log")"
host=$(uname -n)
host=${host%%.*}
time_re='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[+-][0-9:]+'
noengine_pid=$(cat "$tmp/noengine.pid")
badarg_pid=$(cat "$tmp/badarg.pid")
grep -q -x -E "$time_re $host user\\.notice plan-observer\\[$noengine_pid\\]: unable to load Corvane DLL due to Win32 error 126" "$fleet" ||
  fail "the load failure did not arrive intact: $(cat "$fleet")"
# The report of several lines arrives as one entry, its line breaks as #012
# and each labelled field in its place.
grep -q -x -E "$time_re $host user\\.notice plan-observer\\[$badarg_pid\\]: objcMain caught an exception:#012name +: [^#]+#012reason +: [^#]*YSMainUTF8[^#]*#012user info +: [^#]*#012call stack +: .+" "$fleet" ||
  fail "the conversion failure did not arrive as one whole entry: $(cat "$fleet")"
# Nothing else came: the rule forwards the tool's entries only (the local
# rsyslogd's own start message stays on its machine), each exactly once.
sleep 1
[[ $(wc -l <"$fleet") == 2 ]] || fail "more than the two reports arrived: $(cat "$fleet")"

# The JSON events: each one whole, with its fields and the host it came
# from, in plans.json alone.
events_arrived() { [[ -f "$plans" ]] && grep -q '"event": *"exit"' "$plans"; }
wait_for 20 events_arrived || fail "the JSON events did not reach the central rsyslogd: $(cat "$plans" 2>/dev/null)
--- logger: $(cat "$tmp/logger.log")"
expect_python "plans.json does not hold the run's events: $(cat "$plans")" "$json_pid" "$(uname -n)" <<'PY'
pid, host = int(args[0]), args[1].split(".")[0]
events = json_lines("central/plans.json")
names = [e["event"] for e in events]
assert names == ["listening", "plan-start", "plan-end", "exit"], names
for e in events:
    assert (e["v"], e["pid"], e["host"]) == (1, pid, host), e
_, start, end, last = events
assert (start["clients"], start["entities"]) == (["A", "B"], ["X"]), start
assert start["sender"].startswith(":") and end["sender"].startswith(":"), (start, end)
assert isinstance(end["duration_s"], (int, float)) and 0 <= end["duration_s"] < 10, end
assert (last["status"], last["plans"]) == (0, 1), last
PY
grep -q '"event"' "$fleet" && fail "a JSON event landed in fleet.log: $(cat "$fleet")"
echo "ok: both reports crossed from the local rsyslogd to the central one over TCP (port $port), intact;" \
  "the JSON events of a --json run parsed into plans.json with their fields"
