#!/usr/bin/env bash
# private-journal.sh SINK LOG COMMAND [ARGS...]: runs COMMAND in a mount
# namespace of its own in which /run/systemd/journal/socket is a throw-away
# datagram socket: SINK (a build tree's e2e/e2e_log_sink) receives there and
# appends each datagram to LOG. dbus-broker-launch logs to that socket; this
# way its lines land in LOG and never in the machine's journal, and nothing
# of the machine's /run changes (the folder is a tmpfs seen only inside).
# Exits with COMMAND's status. Needs root, or user namespaces to map it.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  shift
  sink=$1 log=$2
  shift 2
  # A tmpfs on the deepest folder of /run/systemd/journal that exists here,
  # the rest made inside it.
  for mountpoint in /run/systemd/journal /run/systemd /run; do
    [[ -d $mountpoint ]] && break
  done
  mount -t tmpfs -o mode=0755,size=1m vx-journal "$mountpoint"
  mkdir -p /run/systemd/journal
  "$sink" /run/systemd/journal/socket "$log" &
  sink_pid=$!
  # The receiver goes with this script however it ends (bash runs the EXIT
  # trap on SIGTERM too).
  trap 'kill "$sink_pid" 2>/dev/null || true' EXIT
  for ((i = 0; i < 50; i++)); do
    [[ -S /run/systemd/journal/socket ]] && break
    sleep 0.1
  done
  [[ -S /run/systemd/journal/socket ]] || { echo "private-journal: $sink did not bind the socket" >&2; exit 1; }
  status=0
  "$@" || status=$?
  kill "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  exit "$status"
fi

[[ $# -ge 3 ]] || { echo "usage: private-journal.sh SINK LOG COMMAND [ARGS...]" >&2; exit 2; }
sink=$(realpath "$1") log=$(realpath -m "$2")
shift 2
[[ -x "$sink" ]] || { echo "private-journal: no program $sink" >&2; exit 1; }
source "$(dirname "$(realpath "$0")")/namespaces.sh"

self=$(realpath "$0")
options=$(mount_namespace private-journal) || exit 1
namespace=(unshare $options)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --map-root-user $options)
exec "${namespace[@]}" bash "$self" --inside "$sink" "$log" "$@"
