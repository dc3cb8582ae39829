#!/usr/bin/env bash
# Runs the plan observer for real: installs what building and running need
# (the run package set), builds build-run/ (no tests, no benches) and runs
# the tool with the arguments given, on the session bus when one answers,
# after one line that names that bus and how to post to it.
# When none does, it starts a private one, says how to post to it from
# another terminal, and runs the tool with --follow (unless given), so that
# it watches until it is stopped (Ctrl-C), whatever time the posts take;
# the bus goes with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build-run.sh" run.sh

bus_reachable() {
  local address=${DBUS_SESSION_BUS_ADDRESS:-}
  if [[ -z "$address" && -n "${XDG_RUNTIME_DIR:-}" && -S "$XDG_RUNTIME_DIR/bus" ]]; then
    address=unix:path=$XDG_RUNTIME_DIR/bus
  fi
  [[ -n "$address" ]] && DBUS_SESSION_BUS_ADDRESS=$address timeout 5 dbus-send --session \
    --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# given OPTION ARG...: whether OPTION is among the options (the arguments
# before a "--").
given() {
  local option=$1 arg
  shift
  for arg in "$@"; do
    [[ $arg == -- ]] && return 1
    [[ $arg == "$option" ]] && return 0
  done
  return 1
}

arguments=("$@")
if bus_reachable; then
  # Else a desktop's own bus shows nothing but dots until a plan comes.
  echo "run.sh: plan-observer listens on your session bus (${DBUS_SESSION_BUS_ADDRESS:-unix:path=$XDG_RUNTIME_DIR/bus});" \
    "post a plan from another terminal: $bin/corvane-post start --client A --entity X, then $bin/corvane-post end" >&2
else
  start_private_bus
  given --follow "$@" || arguments=(--follow "$@")
  cat >&2 <<MESSAGE
run.sh: no session bus was running; started one for this run. plan-observer
watches it until you stop it with Ctrl-C (the bus goes with it). Post to it
from another terminal:
  export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
  $bin/corvane-post start --client A --entity X
  $bin/corvane-post end
MESSAGE
fi
run_tool ${arguments[@]+"${arguments[@]}"}
