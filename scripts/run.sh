#!/usr/bin/env bash
# Runs the plan observer for real: installs what building and running need
# (the run package set), builds build-run/ (no tests, no benches) and starts
# a private session bus when none is reachable. Arguments go to the tool (it
# takes no options; they are converted and ignored).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build-run.sh" run.sh

bus_reachable() {
  if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
  elif [[ -n "${XDG_RUNTIME_DIR:-}" && -S "$XDG_RUNTIME_DIR/bus" ]]; then
    DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus" dbus-send --session \
      --dest=org.freedesktop.DBus --type=method_call --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
  else
    return 1
  fi
}

daemon_pid=
state=
tool_pid=
cleanup() {
  if [[ -n "$tool_pid" ]]; then kill "$tool_pid" 2>/dev/null || true; fi
  if [[ -n "$daemon_pid" ]]; then kill "$daemon_pid" 2>/dev/null || true; fi
  if [[ -n "$state" ]]; then rm -rf "$state"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if ! bus_reachable; then
  state=$(mktemp -d "${TMPDIR:-/tmp}/plan-observer-bus.XXXXXX")
  read -r address daemon_pid < <(dbus-daemon --session --fork --address="unix:path=$state/bus" \
    --print-address=1 --print-pid=1 | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS=$address
  echo "run.sh: no session bus was running; started one for this run. Post to it from another" >&2
  echo "terminal within 10 s (with no plan in progress the tool stops about 12 s after its start):" >&2
  echo "  export DBUS_SESSION_BUS_ADDRESS='$address'" >&2
  echo "  $root/build-run/bin/corvane-post start --client A --entity X" >&2
  echo "and, when the plan is over (the tool then stops 10 to 14 s later):" >&2
  echo "  $root/build-run/bin/corvane-post end" >&2
fi

# Waited for rather than run in the foreground, so that a signal to this
# script (Ctrl-C, kill) is handled at once: the tool is stopped with it and
# the bus this script started goes away.
"$root/build-run/bin/plan-observer" "$@" &
tool_pid=$!
status=0
wait "$tool_pid" || status=$?
tool_pid=
exit "$status"
