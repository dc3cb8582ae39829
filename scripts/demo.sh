#!/usr/bin/env bash
# Shows the plan observer at work, in about 20 seconds: builds like run.sh
# (build-run/, the run package set), starts a private session bus of its own
# (never the user's), runs the tool on it, posts a plan start with two
# clients and one entity and, a few seconds later, the plan's end with
# corvane-post, and waits for the tool to stop by itself. Exits with the
# tool's exit status. The bus and the demo's folder go away on every way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build-run.sh" demo.sh
bin=$root/build-run/bin

tmp=
daemon_pid=
poster_pid=
tool_pid=
cleanup() {
  if [[ -n "$tool_pid" ]]; then kill "$tool_pid" 2>/dev/null || true; fi
  if [[ -n "$poster_pid" ]]; then kill "$poster_pid" 2>/dev/null || true; fi
  if [[ -n "$daemon_pid" ]]; then kill "$daemon_pid" 2>/dev/null || true; fi
  if [[ -n "$tmp" ]]; then rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

tmp=$(mktemp -d "${TMPDIR:-/tmp}/plan-observer-demo.XXXXXX")
read -r address daemon_pid < <(dbus-daemon --session --fork --address="unix:path=$tmp/bus" \
  --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS=$address

say() { echo "demo: $*" >&2; }

# corvane-post prints nothing when it posts; what it says on failure shows.
post() {
  say "corvane-post $*"
  "$bin/corvane-post" "$@" || say "corvane-post failed with exit status $?"
}

say "plan-observer on a private session bus of its own; a plan starts in 2 s and ends 3 s later."
say "The dots are its wait slices of 4 s (standard output), the dated lines its console log (standard error)."
(
  sleep 2
  post start --client A --client B --entity X
  sleep 3
  post end
  say "the plan has ended; plan-observer stops by itself 10 to 14 s after that."
) &
poster_pid=$!

# Waited for rather than run in the foreground, so that a signal to this
# script is handled at once and the tool goes with the bus.
started=$SECONDS
"$bin/plan-observer" &
tool_pid=$!
status=0
wait "$tool_pid" || status=$?
tool_pid=
say "plan-observer exited with status $status after $((SECONDS - started)) s."
exit "$status"
