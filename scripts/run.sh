#!/usr/bin/env bash
# Runs the plan observer for real: installs what is missing, builds, and
# starts a private session bus when none is reachable. Arguments go to the
# tool (it takes no options; they are converted and ignored).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2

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
if ! bus_reachable; then
  state=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/plan-observer-bus.$$
  mkdir -p "$state"
  read -r address daemon_pid < <(dbus-daemon --session --fork --address="unix:path=$state/bus" \
    --print-address=1 --print-pid=1 | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS=$address
  trap 'kill "$daemon_pid" 2>/dev/null; rm -rf "$state"' EXIT
  echo "run.sh: no session bus was running; started one for this run. To post to it:" >&2
  echo "  export DBUS_SESSION_BUS_ADDRESS='$address'" >&2
fi

status=0
"$root/build/bin/plan-observer" "$@" || status=$?
exit "$status"
