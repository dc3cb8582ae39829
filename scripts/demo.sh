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

# corvane-post prints nothing when it posts; what it says on failure shows,
# on a line of its own (the tool's dots may have left theirs open, with
# nothing of the tool's to end it). A post's note comes a second after the
# post, once the tool has reported it: it follows the lines it describes,
# and starts a line of its own, as the tool's report has just ended the
# dots' line and the next dot is seconds away.
# post NOTE ARG...: corvane-post ARG..., then NOTE.
post() {
  local note=$1 status=0
  shift
  "$bin/corvane-post" "$@" || status=$?
  if ((status != 0)); then
    [[ -t 1 ]] && echo >&2
    say "corvane-post $* failed with exit status $status"
    return 0
  fi
  sleep 1
  say "$note"
}

say "plan-observer on a private session bus of its own; a plan starts in 2 s and ends 3 s later."
say "The dots are its wait slices of 4 s (standard output), the dated lines its console log (standard error)."
poster() {
  sleep 2
  post "above: the plan start that 'corvane-post start --client A --client B --entity X' posted, as plan-observer reports it" \
    start --client A --client B --entity X
  sleep 2
  post "above: the plan's end ('corvane-post end'); plan-observer stops by itself 10 to 14 s after it" end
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
