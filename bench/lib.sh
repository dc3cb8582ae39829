# Sourced by the bench drivers.
#
# bench_start_bus DIR [QUEUE_BYTES]: starts a private bus daemon listening in
# DIR whose queues hold QUEUE_BYTES (default 1e9) per connection, so a whole
# stream can wait for a stopped consumer; sets DBUS_SESSION_BUS_ADDRESS and
# bus_pid. The caller kills bus_pid when done.
bench_start_bus() {
  local dir=$1 queue=${2:-1000000000}
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">$queue</limit>
  <limit name="max_outgoing_bytes">$queue</limit>
  <limit name="max_message_size">256000000</limit>
  <limit name="max_connections_per_user">1000</limit>
  <limit name="max_match_rules_per_connection">1000</limit>
  <limit name="reply_timeout">600000</limit>
</busconfig>
CONF
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --config-file="$dir/bus.conf" --fork \
    --print-address=1 --print-pid=1 2>"$dir/daemon.log" | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS
}
