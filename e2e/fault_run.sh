#!/usr/bin/env bash
# fault_run.sh BUILD_DIR OUT_DIR [INJECTION...]: one whole run of the tool
# with a plan posted, the tool under strace. Each INJECTION (strace's
# CALL:error=ERRNO:when=K) makes that call fail; without one the run is
# traced instead, for counting the calls (OUT_DIR/trace). The run ends within
# its deadline whatever the tool does; OUT_DIR/verdict then holds one line:
#   whole    exit 0 and the whole plan on the console log
#   said     a non-zero exit, the reason on standard error or in the log
#            (with FAULT_REASON set, that text itself must be there)
#   bus      exit 0 and the plan incomplete, or exit 4 (the run never
#            listened), the lost session bus said on the console log (a
#            lost bus is not an error of the run: the tool goes on and says
#            so once)
#   FAULT: ...  anything else: a crash, a hang, a plan cut short unsaid
# followed by "injected" or "not reached" (whether strace made a call fail).
# The run's files stay in OUT_DIR when the verdict is a fault (always with
# FAULT_KEEP set). A plan end lost with the bus is posted again until the
# tool reports one: while a plan is in progress the tool rightly waits for
# its end. Standard error is a regular file: a write to it that fails was
# made to fail. FAULT_DEADLINE: the run's limit in seconds (40).
source "$(dirname "$0")/lib.sh"
out=${2:?usage: fault_run.sh BUILD_DIR OUT_DIR [INJECTION...]}
injections=("${@:3}")
injection=${injections[*]}
deadline=${FAULT_DEADLINE:-40}
mkdir -p "$out"

verdict() {
  local injected="not reached"
  grep -q '(INJECTED)' "$tmp/trace" 2>/dev/null && injected=injected
  echo "$1 ($injected)" >"$out/verdict"
  if [[ $1 == FAULT* || -z "$injection" || -n "${FAULT_KEEP:-}" ]]; then
    cp "$tmp"/tool.err "$tmp"/tool.out "$tmp"/tool.notified "$tmp"/trace "$tmp"/journal.received "$tmp"/post.log \
      "$out/" 2>/dev/null || true
  fi
  exit 0
}

start_bus bus
"$e2ebin/e2e_log_sink" "$MURRIN_JOURNAL_SOCKET" "$tmp/journal.received" 2>"$tmp/sink.err" &
pids+=($!)
wait_for 5 test -S "$MURRIN_JOURNAL_SOCKET" || true

if [[ -n "$injection" ]]; then
  calls=()
  trace=()
  for one in "${injections[@]}"; do
    calls+=("${one%%:*}")
    trace+=(-e inject="$one")
  done
  trace+=(-e trace="$(IFS=,; echo "${calls[*]}")")
else
  trace=(-e trace=write,sendmsg,recvmsg,poll,socket,connect,openat,read,mmap,readlink)
fi
started=$SECONDS
TOOL_PREFIX="strace -f -q -o $tmp/trace ${trace[*]}" start_tool tool

# Post once the tool is ready (its match is in place: READY=1 on its
# notification socket, or the console line that says the socket could not
# be told), or once it has ended, or after ten seconds whatever it did.
ready() {
  [[ -f "$tmp/tool.rc" ]] || grep -q -x "READY=1" "$tmp/tool.notified" 2>/dev/null ||
    grep -q '\] could not tell the service manager that the tool is ready: ' "$tmp/tool.err"
}
wait_for 10 ready || true
post start --client A --client B --entity X || true
reported() { [[ -f "$tmp/tool.rc" ]] || has_line tool "    X"; }
wait_for 5 reported || true
post end || true
# A plan end posted while the tool had lost the bus never reaches it, and
# the tool rightly waits for one while a plan is in progress: once it has
# said the bus was lost, post the end again every few seconds until it is
# reported. (Only then: a repeated end would hide an end line the tool lost.)
# The loss is said with the address and the reason: "session bus not
# available: ADDRESS: REASON; notifications resume when it is back".
lost_said() { grep -q -E '\] session bus not available: .*; notifications resume when it is back$' "$tmp/tool.err"; }
posted=$SECONDS
while [[ ! -f "$tmp/tool.rc" ]] && ((SECONDS - started < deadline)); do
  if lost_said && (($(count_lines tool "Sync Plan Ended") == 0 && SECONDS - posted >= 3)); then
    post end || true
    posted=$SECONDS
  fi
  sleep 0.2
done
if [[ ! -f "$tmp/tool.rc" ]]; then
  # Killing strace would leave the traced tool running on its own: the tool
  # (the first process of the trace) goes first.
  tracee=$(awk 'NR == 1 { print $1; exit }' "$tmp/trace" 2>/dev/null || true)
  [[ $tracee =~ ^[0-9]+$ ]] && kill -KILL "$tracee" 2>/dev/null
  verdict "FAULT: still running after ${deadline}s"
fi
rc=$(cat "$tmp/tool.rc")
killed=$(grep -o -m 1 '+++ killed by [A-Z0-9]*' "$tmp/trace" || true)
[[ -z "$killed" ]] || verdict "FAULT: ${killed#+++ }"
if grep -q -E 'AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:|terminate called' "$tmp/tool.err"; then
  verdict "FAULT: a crash report on standard error"
fi

expected=$(plan_lines "A B" X; echo "Sync Plan Ended")
# The bus's and the service manager's lines stand beside the plan's.
plan=$(messages tool | grep -v -e '^session bus ' -e '^a plan was in progress while the session bus was away' \
  -e '^could not tell the service manager that the tool is ready: ' || true)
if [[ $rc == 0 ]]; then
  [[ "$plan" == "$expected" ]] && verdict whole
  lost_said && verdict bus
  verdict "FAULT: exit 0 with the plan incomplete and no word of why"
fi
if [[ $rc == 4 ]]; then
  lost_said && verdict bus
  verdict "FAULT: exit 4 (never listened) with no word of the lost bus"
fi
if [[ -n "${FAULT_REASON:-}" ]]; then
  cat "$tmp/tool.err" "$tmp/journal.received" 2>/dev/null | grep -q -F -e "$FAULT_REASON" && verdict said
  verdict "FAULT: exit $rc without '$FAULT_REASON' on standard error or in the system log"
fi
[[ -s "$tmp/tool.err" || -s "$tmp/journal.received" ]] && verdict said
verdict "FAULT: exit $rc with nothing said on standard error or in the system log"
