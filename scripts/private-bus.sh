#!/usr/bin/env bash
# private-bus.sh: the one way this project starts a private session bus (the
# tests, the benches, the demo, run.sh, the package test).
#
#   private-bus.sh start SOCKET [QUEUE_BYTES]
#       starts a bus daemon listening on the Unix socket SOCKET, with its
#       configuration in SOCKET.conf and its complaints in SOCKET.log. Once
#       it answers, prints one line "ADDRESS PID": the bus's address
#       (unix:path=SOCKET) and the process that answers it. The daemon is
#       dbus-daemon, or with VX_TEST_BUS=dbus-broker dbus-broker, started
#       as a desktop starts it: systemd-socket-activate listens on SOCKET
#       and hands it to dbus-broker-launch --scope user, which starts the
#       broker (PID is the broker's). The policy lets everyone send, own and
#       eavesdrop; each connection's queues hold QUEUE_BYTES (1e9 by
#       default, as Debian's session bus), so a whole flood can wait for a
#       stopped reader. The same SOCKET again (after stop) gives the same
#       address. Exits 1, with the daemon's complaints, when it did not
#       answer within 10 s.
#   private-bus.sh stop PID [SIGNAL]
#       stops the bus whose answering process is PID: SIGNAL (TERM by
#       default) to it, continued first if it was stopped, then waits until
#       it and a broker's launcher are gone, 5 s at the most before
#       SIGKILL. A PID that is no bus daemon is refused; one already gone
#       is not an error.
set -euo pipefail

usage() {
  echo "usage: private-bus.sh start SOCKET [QUEUE_BYTES] | stop PID [SIGNAL]" >&2
  exit 2
}

# name_of PID: the process's name, or nothing once it has gone (a zombie
# counts as gone).
name_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]] && return 0
  cat "/proc/$1/comm" 2>/dev/null || true
}

# gone_within TENTHS PID...: whether every PID has gone within TENTHS of a
# second.
gone_within() {
  local tenths=$1 i pid alive
  shift
  for ((i = 0; i <= tenths; i++)); do
    alive=
    for pid in "$@"; do [[ -n $(name_of "$pid") ]] && alive=yes; done
    [[ -z $alive ]] && return 0
    sleep 0.1
  done
  return 1
}

start() {
  local socket=$1 queue=${2:-1000000000} daemon=${VX_TEST_BUS:-dbus-daemon}
  [[ $daemon == dbus-daemon || $daemon == dbus-broker ]] ||
    { echo "private-bus: VX_TEST_BUS is '$daemon': it names dbus-daemon or dbus-broker" >&2; exit 1; }
  [[ $socket == /* ]] || socket=$PWD/$socket
  [[ $queue =~ ^[0-9]+$ ]] || usage
  local address=unix:path=$socket
  rm -f "$socket"
  : >"$socket.log"
  cat >"$socket.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">$queue</limit>
  <limit name="max_outgoing_bytes">$queue</limit>
  <limit name="max_message_size">256000000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="reply_timeout">600000</limit>
</busconfig>
EOF
  local printed pid
  if [[ $daemon == dbus-daemon ]]; then
    # The daemon prints its address once it listens, and its process id,
    # then the parent returns.
    printed=$(dbus-daemon --config-file="$socket.conf" --fork --print-address=1 --print-pid=1 \
      </dev/null 2>>"$socket.log" | paste -sd' ') || true
    read -r _ pid <<<"$printed"
    [[ -n "${pid:-}" && -n $(name_of "$pid") ]] ||
      { echo "private-bus: dbus-daemon did not start on $socket: $(cat "$socket.log")" >&2; exit 1; }
  else
    local program launcher i children
    for program in systemd-socket-activate dbus-broker-launch dbus-send; do
      command -v "$program" >/dev/null ||
        { echo "private-bus: $program is not installed (dbus-broker needs it)" >&2; exit 1; }
    done
    # The launcher takes the policy from the same file as dbus-daemon
    # (it ignores <listen>). Its descriptors are the log's alone, so that
    # nothing waits on this script's output once it has returned.
    DBUS_SESSION_BUS_ADDRESS=$address XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-${socket%/*}} \
      systemd-socket-activate -l "$socket" -E DBUS_SESSION_BUS_ADDRESS -E XDG_RUNTIME_DIR \
      dbus-broker-launch --scope user --config-file "$socket.conf" </dev/null >>"$socket.log" 2>&1 &
    launcher=$!
    # The first call on the bus starts the launcher, and the launcher the
    # broker; once a call is answered, the broker is the launcher's child.
    pid=
    for ((i = 0; i < 100; i++)); do
      [[ -n $(name_of "$launcher") ]] || break
      if [[ -S "$socket" ]] && DBUS_SESSION_BUS_ADDRESS=$address timeout 5 dbus-send --session \
        --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus org.freedesktop.DBus.Peer.Ping \
        >/dev/null 2>&1; then
        children=$(cat "/proc/$launcher/task/$launcher/children" 2>/dev/null || true)
        pid=${children%% *}
        [[ -n "$pid" ]] && break
      fi
      sleep 0.05
    done
    if [[ -z "$pid" ]]; then
      kill -KILL "$launcher" 2>/dev/null || true
      echo "private-bus: dbus-broker did not start on $socket: $(cat "$socket.log")" >&2
      exit 1
    fi
  fi
  echo "$address $pid"
}

stop() {
  local pid=$1 signal=${2:-TERM} name parent launcher=
  [[ $pid =~ ^[0-9]+$ ]] || usage
  name=$(name_of "$pid")
  [[ -n "$name" ]] || return 0
  [[ $name == dbus-daemon || $name == dbus-broker ]] ||
    { echo "private-bus: process $pid is $name, not a bus daemon" >&2; exit 1; }
  # A broker's launcher (systemd-socket-activate become dbus-broker-launch,
  # its name cut to 15 characters) ends once the broker has.
  parent=$(awk '{ sub(/^.*\) /, ""); print $2 }' "/proc/$pid/stat" 2>/dev/null || true)
  [[ -n "$parent" && $(name_of "$parent") == dbus-broker-lau* ]] && launcher=$parent
  kill -CONT "$pid" 2>/dev/null || true
  kill -"$signal" "$pid" 2>/dev/null || true
  gone_within 50 "$pid" $launcher && return 0
  kill -KILL "$pid" $launcher 2>/dev/null || true
  gone_within 20 "$pid" $launcher
}

case ${1:-} in
  start) [[ $# -ge 2 && $# -le 3 ]] || usage; start "${@:2}" ;;
  stop) [[ $# -ge 2 && $# -le 3 ]] || usage; stop "${@:2}" ;;
  *) usage ;;
esac
