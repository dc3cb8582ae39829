# No engine, or an engine library without its values: the start-up chain's
# load check fails and the tool exits 255 at once, without crashing.
# libCorvane.so moved away gives Win32 error 126, whether the system log
# sockets exist or not: with a receiver on the classic syslog socket the
# failure report arrives there; with neither socket it comes to standard
# error. A libCorvane.so that loads but lacks the engine's values (a wrong or
# broken build: none of them, or no plan end) gives error 127, the code for a
# missing procedure. Either way the launcher's last line says where the
# report went, and which file failed to load and why.

# Each stub run: NAME ENGINE.
stub_runs=(
  "novalues tests/engines/none/libCorvane.so"
  "noend tests/engines/no-ended/libCorvane.so"
)
# The loader's words for each: the first value it lacks.
declare -A stub_reasons=(
  [novalues]="undefined symbol: CorvPlanChangedNotification"
  [noend]="undefined symbol: CorvPlanEndedObject"
)

make_tree tree
# The one with a syslog receiver has a tree of its own, named as the stub
# runs' are.
make_tree withsyslog.tree
start_bus bus

# No system log socket at all.
TOOL_PROGRAM=$tmp/tree/bin/plan-observer start_tool nosockets
# A receiver on the syslog socket (the journal socket stays absent).
start_log_sink "$tmp/withsyslog.socket" "$tmp/withsyslog.received"
MURRIN_SYSLOG_SOCKET=$tmp/withsyslog.socket TOOL_PROGRAM=$tmp/withsyslog.tree/bin/plan-observer start_tool withsyslog
for row in "${stub_runs[@]}"; do
  read -r name engine <<<"$row"
  make_tree "$name.tree" "$engine"
  start_log_sink "$tmp/$name.socket" "$tmp/$name.received"
  MURRIN_SYSLOG_SOCKET=$tmp/$name.socket TOOL_PROGRAM=$tmp/$name.tree/bin/plan-observer start_tool "$name"
done

# expect_report NAME CODE WHY: exactly one failure report with Win32 error
# CODE on NAME's syslog socket, and the launcher's line pointing there with
# the engine library's path in NAME's tree and WHY after it.
expect_report() {
  local name=$1 code=$2 why=$3
  wait_for 2 test -s "$tmp/$name.received" || true
  grep -q -E "plan-observer\[[0-9]+\]: unable to load Corvane DLL due to Win32 error $code(\\\\x0A)?\$" "$tmp/$name.received" ||
    fail "$name: no load failure report with error $code on the syslog socket: $(cat "$tmp/$name.received" 2>/dev/null)"
  [[ $(wc -l <"$tmp/$name.received") == 1 ]] || fail "$name: more than one report: $(cat "$tmp/$name.received")"
  [[ $(tail -n 1 "$tmp/$name.err") == "plan-observer: failed with exit code 255; the reason is in the system log: syslog, tag plan-observer; the engine library: $tmp/$name.tree/$VX_LIBDIR/libCorvane.so: $why" ]] ||
    fail "$name: the launcher did not point at the system log with the loader's reason: $(cat "$tmp/$name.err")"
  [[ $(wc -l <"$tmp/$name.err") == 1 ]] || fail "$name: more than the launcher's line: $(cat "$tmp/$name.err")"
}

runs=(nosockets withsyslog)
for row in "${stub_runs[@]}"; do runs+=("${row%% *}"); done
for name in "${runs[@]}"; do
  wait_tool "$name" 20
  expect_clean_exit "$name" 255 0 10
  [[ ! -s "$tmp/$name.out" ]] || fail "$name printed on standard output: $(head -c 80 "$tmp/$name.out")"
done
expect_report withsyslog 126 "No such file or directory; libCorvane.so: cannot open shared object file: No such file or directory"
for row in "${stub_runs[@]}"; do expect_report "${row%% *}" 127 "${stub_reasons[${row%% *}]}"; done
# No log daemon: the report is the line above the launcher's.
[[ $(count_lines nosockets "unable to load Corvane DLL due to Win32 error 126") == 1 ]] ||
  fail "no load failure report on standard error: $(cat "$tmp/nosockets.err")"
[[ $(tail -n 1 "$tmp/nosockets.err") == "plan-observer: failed with exit code 255; the reason is in the lines above (no system log daemon took it); the engine library: $tmp/tree/$VX_LIBDIR/libCorvane.so: No such file or directory; "* ]] ||
  fail "the launcher did not point at the lines above: $(cat "$tmp/nosockets.err")"
[[ $(wc -l <"$tmp/nosockets.err") == 2 ]] || fail "more than the report and the launcher's line: $(cat "$tmp/nosockets.err")"
times=""
for name in "${runs[@]}"; do times+=" $name $(elapsed "$name")s"; done
echo "ok: no engine library and engines without their values (exit 255:$times)"
