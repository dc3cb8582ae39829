#!/usr/bin/env bash
# libCorvane.so moved away: the start-up chain's load check fails, and the
# tool exits 255 at once, without crashing, whether the system log sockets
# exist or not. With a receiver on the classic syslog socket the failure
# report arrives there; with neither socket it comes to standard error. Either
# way the launcher's last line says where it went.
source "$(dirname "$0")/lib.sh"

# A copy of the tree's programs and libraries without the engine library.
mkdir -p "$tmp/tree/$VX_LIBDIR"
cp -a "$bin" "$tmp/tree/"
cp -a "$libdir/." "$tmp/tree/$VX_LIBDIR/"
rm -f "$tmp/tree/$VX_LIBDIR/libCorvane.so"*
start_bus bus

# No system log socket at all.
TOOL_PROGRAM=$tmp/tree/bin/plan-observer start_tool nosockets
# A receiver on the syslog socket (the journal socket stays absent).
"$e2ebin/e2e_log_sink" "$tmp/sink.socket" "$tmp/syslog.received" 2>"$tmp/sink.err" &
pids+=($!)
for ((i = 0; i < 50; i++)); do [[ -S "$tmp/sink.socket" ]] && break; sleep 0.1; done
MURRIN_SYSLOG_SOCKET=$tmp/sink.socket TOOL_PROGRAM=$tmp/tree/bin/plan-observer start_tool withsyslog

wait_tool nosockets 20
wait_tool withsyslog 20
expect_clean_exit nosockets 255 0 10
expect_clean_exit withsyslog 255 0 10
for name in nosockets withsyslog; do
  [[ ! -s "$tmp/$name.out" ]] || fail "$name printed on standard output: $(head -c 80 "$tmp/$name.out")"
done
for ((i = 0; i < 20; i++)); do [[ -s "$tmp/syslog.received" ]] && break; sleep 0.1; done
grep -q -E 'plan-observer\[[0-9]+\]: unable to load Corvane DLL due to Win32 error 126(\\x0A)?$' "$tmp/syslog.received" ||
  fail "no load failure report on the syslog socket: $(cat "$tmp/syslog.received" 2>/dev/null)"
[[ $(wc -l <"$tmp/syslog.received") == 1 ]] || fail "more than one report: $(cat "$tmp/syslog.received")"
[[ $(tail -n 1 "$tmp/withsyslog.err") == "plan-observer: failed with exit code 255; the reason is in the system log: syslog, tag plan-observer" ]] ||
  fail "the launcher did not point at the system log: $(cat "$tmp/withsyslog.err")"
# No log daemon: the report is the line above the launcher's.
[[ $(count_lines nosockets "unable to load Corvane DLL due to Win32 error 126") == 1 ]] ||
  fail "no load failure report on standard error: $(cat "$tmp/nosockets.err")"
[[ $(tail -n 1 "$tmp/nosockets.err") == "plan-observer: failed with exit code 255; the reason is in the lines above (no system log daemon took it)" ]] ||
  fail "the launcher did not point at the lines above: $(cat "$tmp/nosockets.err")"
[[ $(wc -l <"$tmp/nosockets.err") == 2 ]] || fail "more than the report and the launcher's line: $(cat "$tmp/nosockets.err")"
echo "ok: no engine library (exit 255 in $(elapsed nosockets)s and $(elapsed withsyslog)s)"
