# Sourced by the bench drivers.
bench_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)

# bench_start_bus DIR [QUEUE_BYTES]: starts a private bus daemon listening
# at DIR/bus (scripts/private-bus.sh) whose queues hold QUEUE_BYTES (default
# 1e9) per connection, so a whole stream can wait for a stopped consumer;
# sets and exports DBUS_SESSION_BUS_ADDRESS and sets bus_pid.
# bench_stop_bus stops it.
bench_start_bus() {
  local started
  started=$("$bench_scripts/private-bus.sh" start "$1/bus" "${2:-1000000000}") || exit 1
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid <<<"$started"
  export DBUS_SESSION_BUS_ADDRESS
}
bench_stop_bus() {
  [[ -z ${bus_pid:-} ]] || "$bench_scripts/private-bus.sh" stop "$bus_pid" || true
  bus_pid=
}

# bench_require THING...: each THING (a path, or a command's name) is there
# to run, else the bench says which is not and ends.
bench_require() {
  local thing
  for thing in "$@"; do
    if [[ $thing == */* ]]; then
      [[ -x $thing ]] || { echo "bench: missing $thing (build first)" >&2; exit 1; }
    else
      command -v "$thing" >/dev/null || { echo "bench: needs $thing" >&2; exit 1; }
    fi
  done
}

# bench_work NAME: a work folder /tmp/NAME.XXXXXX in $work and an empty
# pids list; on exit every pid in pids is continued (it may have been
# stopped) and stopped, the bus is stopped and the folder removed.
bench_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  bench_stop_bus
  wait 2>/dev/null || true
  rm -rf "$work"
}
