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
