#!/usr/bin/env bash
# Shows the plan observer at work, in about 20 seconds: builds like run.sh
# (build-run/, the run package set), starts a private session bus of its own
# (never the user's), runs the tool on it, posts a plan start with two
# clients and one entity and, a few seconds later, the plan's end with
# corvane-post, and waits for the tool to stop by itself. Exits with the
# tool's exit status. The bus and its folder go away on every way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build-run.sh" demo.sh
start_private_bus

say() { echo "demo: $*" >&2; }

# corvane-post prints nothing when it posts; what it says on failure shows.
post() {
  say "corvane-post $*"
  "$bin/corvane-post" "$@" || say "corvane-post failed with exit status $?"
}

say "plan-observer on a private session bus of its own; a plan starts in 2 s and ends 3 s later."
say "The dots are its wait slices of 4 s (standard output), the dated lines its console log (standard error)."
poster() {
  sleep 2
  post start --client A --client B --entity X
  sleep 3
  post end
  say "the plan has ended; plan-observer stops by itself 10 to 14 s after that."
}
run_in_background poster_pid poster

started=$SECONDS
status=0
run_tool || status=$?
# On a terminal the tool ends its dots' line itself; into a file or a pipe
# its standard output holds the dots alone, so the line is ended here,
# before this script's own last line (which may share the file or pipe).
[[ -t 1 ]] || echo
say "plan-observer exited with status $status after $((SECONDS - started)) s."
exit "$status"
