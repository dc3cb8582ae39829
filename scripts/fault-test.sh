#!/usr/bin/env bash
# fault-test.sh BUILD_DIR [OUT_DIR]: whole runs of the tool with a plan
# posted, one system call failing in each: for every call of the set below
# and every K from the first call after the loader has handed over to main
# to the last call a run makes (and two more, since some counts vary with
# timing), one run under `strace -f -e inject=CALL:error=ERRNO:when=K`
# (e2e/fault_run.sh). Each run must end without a crash within its
# deadline, and either report the whole plan or say why it did not (on
# standard error or in the system log) with a non-zero exit; a lost bus
# said on the console log counts too (the tool goes on without one).
#
# The system log is written to only when something fails, so its rows come
# in runs where the engine library cannot be opened (its openat fails with
# ENOENT) and the system log's sendto fails (EAGAIN: no room, ECONNREFUSED:
# no reader) at its first call (the journal's socket; the run has no classic
# syslog socket, so the report falls to standard error) or its second (one
# past the report's last, which must leave the run as it was): the report
# "unable to load Corvane DLL" must still reach the system log or standard
# error. sendmsg is the bus's.
#
# The calls of the dynamic loader before main are left out: a run without
# injection counts, per call, those made before the launcher's readlink of
# /proc/self/exe (its first call of the set; only the fcntl calls that look
# at the standard descriptors come before it), and K starts past them. (strace
# counts per thread; the tool's work runs on one.)
#
# Runs in parallel (FAULT_JOBS, default twice the cores and at least 16: a
# run mostly waits on the tool's clock). Prints each faulty run with its
# files kept under OUT_DIR (default BUILD_DIR/fault-runs), then the count of
# each outcome in words; exits 1 if any run was faulty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: fault-test.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/fault-runs}
jobs=${FAULT_JOBS:-$(($(nproc) * 2 > 16 ? $(nproc) * 2 : 16))}
command -v strace >/dev/null || { echo "fault-test: strace is not installed" >&2; exit 1; }

# CALL ERRNO: what each call fails with; writes both with an error no wait
# cures and with one that says "try again".
faults=(
  "write EIO"
  "write EAGAIN"
  "sendmsg EAGAIN"
  "recvmsg ECONNRESET"
  "poll EINTR"
  "socket EMFILE"
  "connect ECONNREFUSED"
  "openat EMFILE"
  "read EIO"
  "mmap ENOMEM"
)
margin=2

rm -rf "$out"
mkdir -p "$out/runs"
run_one="$root/e2e/fault_run.sh"

echo "fault-test: counting the calls of a run without injection"
timeout -k 5 90 bash "$run_one" "$build" "$out/baseline" || true
baseline=$(cat "$out/baseline/verdict" 2>/dev/null || echo "no verdict")
[[ $baseline == whole* ]] || { echo "fault-test: the run without injection did not report the plan: $baseline" >&2; exit 1; }

# Per call: how many the loader made before main, and how many in all.
declare -A before total
first_pid=$(awk 'NR == 1 { print $1 }' "$out/baseline/trace")
while read -r call pre all; do
  before[$call]=$pre
  total[$call]=$all
done < <(awk -v main="$first_pid" '
  { split($2, name, "(") ; call = name[1] }
  $1 == main && call == "readlink" && index($0, "\"/proc/self/exe\"") && !started { started = 1 }
  { all[call]++; if (!started && $1 == main) pre[call]++ }
  END { for (c in all) print c, pre[c] + 0, all[c] }' "$out/baseline/trace")

# The engine library's openat: which call it is in the run.
corvane=$(awk -v main="$first_pid" '$1 == main && $2 ~ /^openat\(/ { n++; if (index($0, "/libCorvane.so\"")) { print n; exit } }' \
  "$out/baseline/trace")
[[ -n "$corvane" ]] || { echo "fault-test: the run without injection opened no libCorvane.so" >&2; exit 1; }

rows=()
for errno in EAGAIN ECONNREFUSED; do
  for ((k = 1; k <= 2; k++)); do rows+=("sendto $errno $k openat:error=ENOENT:when=$corvane"); done
  echo "fault-test: without the engine library (openat $corvane), sendto fails with $errno at each call 1..2"
done
for fault in "${faults[@]}"; do
  read -r call errno <<<"$fault"
  first=$((${before[$call]:-0} + 1))
  last=$((${total[$call]:-0} + margin))
  for ((k = first; k <= last; k++)); do rows+=("$call $errno $k"); done
  echo "fault-test: $call fails with $errno at each call $first..$last (${before[$call]:-0} before main)"
done
echo "fault-test: ${#rows[@]} runs, $jobs at a time"

export build out run_one
printf '%s\n' "${rows[@]}" | xargs -P "$jobs" -L 1 bash -c '
  dir=$out/runs/$0-$1-$2${3:+-with-${3%%:*}}
  reason=
  [[ -n "${3:-}" ]] && reason="unable to load Corvane DLL"
  FAULT_REASON=$reason timeout -k 5 75 bash "$run_one" "$build" "$dir" "$0:error=$1:when=$2" ${3:+"$3"} >"$dir.log" 2>&1 ||
    { mkdir -p "$dir"; [[ -s $dir/verdict ]] || echo "FAULT: the run itself failed or overran (see $dir.log)" >"$dir/verdict"; }
' || true

# Each run's outcome, counted; a faulty one named with its files.
faulty=0
declare -A count=([whole]=0 [said]=0 [bus]=0 [unreached]=0 [other]=0)
for row in "${rows[@]}"; do
  read -r call errno k also <<<"$row"
  dir=$out/runs/$call-$errno-$k${also:+-with-${also%%:*}}
  verdict=$(cat "$dir/verdict" 2>/dev/null || echo "FAULT: no verdict")
  case $verdict in
    FAULT*)
      faulty=$((faulty + 1))
      echo "  faulty: $call=$errno at call $k${also:+ ($also)}: $verdict (files in $dir)"
      continue
      ;;
    "whole (not reached)") count[unreached]=$((count[unreached] + 1)) ;;
    whole*) count[whole]=$((count[whole] + 1)) ;;
    said*) count[said]=$((count[said] + 1)) ;;
    bus*) count[bus]=$((count[bus] + 1)) ;;
    *) count[other]=$((count[other] + 1)) ;;
  esac
  rm -rf "$dir" "$dir.log"
done

# The summary in words: what ran, and what each outcome means.
echo "fault-test: ${#rows[@]} runs of the tool with a plan, each with one system call made to fail:"
printf '%s\n' "${faults[@]}" | awk '
  !($1 in errors) { order[++n] = $1; errors[$1] = $2; next }
  { errors[$1] = errors[$1] "/" $2 }
  END {
    line = "  the calls, each failing with: sendto EAGAIN/ECONNREFUSED (without the engine library)"
    for (i = 1; i <= n; i++) {
      item = order[i] " " errors[order[i]]
      if (length(line) + length(item) > 100) { print line ","; line = "    " item }
      else line = line ", " item
    }
    print line
  }'
echo "  ${count[whole]}: the call failed and the whole plan was still reported"
echo "  ${count[said]}: the call failed and the tool stopped with a non-zero exit, saying why (standard error or system log)"
echo "  ${count[bus]}: the call failed and cost the session bus; the tool said so on the console log and went on (exit 4 when it never listened)"
echo "  ${count[unreached]}: the run made fewer such calls than the one chosen, so nothing failed; it ended well"
((count[other] == 0)) || echo "  ${count[other]}: an outcome this script does not know (a verdict of e2e/fault_run.sh)"
echo "  $faulty faulty: a crash, a hang, or a plan cut short without a word"
((faulty == 0)) || exit 1
