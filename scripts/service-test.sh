#!/usr/bin/env bash
# service-test.sh PREFIX [--journal persistent|volatile]: the tool's user
# unit under a real systemd user manager, as a person installs it, and
# never the machine's own: PREFIX is an installation (`cmake --install
# --prefix PREFIX`, or /usr where the package is installed) holding
# bin/plan-observer, bin/corvane-post and lib/systemd/user/plan-observer.service.
#
# What it makes: a child of this process's cgroup (in the machine's cgroup
# v2 tree), and in it a cgroup, PID and mount namespace of its own with its
# own cgroup2 mount on /sys/fs/cgroup and tmpfs over /run and /var/log (so
# neither the machine's buses nor its journal are seen), /run/systemd/system
# (which a user manager wants to see before it starts), its own
# systemd-journald (a persistent journal in /var/log/journal, or with
# --journal volatile one in memory), and a throw-away user, known only
# inside (copies of /etc/passwd and /etc/group bound over them), whose
# `systemd --user` runs in the user@UID.service cgroup a login gives it,
# its session bus on $XDG_RUNTIME_DIR/bus (dbus-user-session's dbus.socket).
# Everything goes when the script ends, however it ends: the namespaces with
# their first process, the cgroup after them, the folder last.
#
# The checks, each reported on a line of its own ("ok:" or "FAIL:"), all
# of them run even when one fails:
#   start    `systemctl --user start` returns once the tool said READY=1:
#            active, and a plan posted at once reaches the journal
#   fields   the plan's entries are native ones: PLAN_EVENT, PLAN_CLIENT
#            (one value per client, in order), PLAN_ENTITY, PLAN_SENDER,
#            PLAN_DURATION_S on the end, MESSAGE without the console prefix
#   journal  doc/fleet.md's journalctl lines find the plan, as the user and
#            as root, in this journal's storage
#   restarts ten restarts by hand in a row leave it active (no start limit)
#   json     with doc/fleet.md's --json drop-in, a plan of 5,000 clients is
#            one journal entry that parses
#   stop     `systemctl --user stop` ends it within 2 s, exit 0, Result=success
#   bus      a bus killed (SIGKILL) and started again by its socket: the unit
#            stays active and hears the next plan
#   crash    SIGSEGV: the unit starts it again by itself
#   stuck    journald stopped (SIGSTOP) during a flood: stop ends it within
#            2 s with exit 1 (never SIGKILL), which the manager records
#   nobus    without a session bus: activating, then failed by the start
#            limit (times shortened by a drop-in of the test's own)
#   nojournal without journald: systemd gives the tool /dev/null, which it
#            writes to without loss; a stop ends it with exit 0
# Needs root, cgroup v2, unshare, setpriv, systemd and dbus-user-session;
# `service-test.sh --missing` prints why it cannot run here (nothing when
# it can).
set -euo pipefail
self=$(realpath "$0")
here=$(dirname "$self")

# missing: why this cannot run on this machine, if so.
missing() {
  local program
  [[ $(id -u) -eq 0 ]] || { echo "needs root (namespaces, a cgroup and a user of its own)"; return; }
  for program in unshare setpriv findmnt systemctl journalctl python3; do
    command -v "$program" >/dev/null || { echo "$program is not installed (scripts/setup.sh test installs it)"; return; }
  done
  [[ -x /lib/systemd/systemd && -x /lib/systemd/systemd-journald ]] ||
    { echo "systemd is not installed (scripts/setup.sh test installs it)"; return; }
  [[ -f /usr/lib/systemd/user/dbus.socket ]] ||
    { echo "dbus-user-session is not installed (scripts/setup.sh test installs it)"; return; }
  grep -q -w cgroup2 /proc/filesystems || { echo "the kernel has no cgroup v2"; return; }
  grep -q '^0::' /proc/self/cgroup || { echo "this process is in no cgroup v2 hierarchy"; return; }
  local options
  options=$(source "$here/namespaces.sh" && mount_namespace service-test 2>&1) || { echo "$options"; return; }
  unshare --cgroup --pid --fork $options --mount-proc true 2>/dev/null ||
    echo "cannot make cgroup, PID and mount namespaces here (unshare --cgroup --pid --mount failed)"
}

if [[ "${1:-}" == --missing ]]; then
  missing
  exit 0
fi

usage() { echo "usage: service-test.sh PREFIX [--journal persistent|volatile] | --missing" >&2; exit 2; }

case "${1:-}" in
  --outer)
    # In a mount namespace of its own: the machine's cgroup v2 tree mounted
    # where only this script sees it, a child cgroup made there, the test in
    # namespaces of their own in it, and the child removed once every
    # process in it has gone.
    run=$2 prefix=$3 journal=$4
    mkdir "$run/cgroup"
    mount -t cgroup2 vx-cgroup "$run/cgroup"
    own=$(sed -n 's/^0:://p' /proc/self/cgroup)
    # A name no other run takes: runs on this machine and in a root of
    # another release may share the tree, each with its own process ids.
    cgroup=$(mktemp -d "$run/cgroup${own%/}/vx-service.XXXXXX") && chmod 0755 "$cgroup" || exit 1
    cleanup() {
      local i
      [[ -d "$cgroup" ]] || return 0
      [[ -f "$cgroup/cgroup.kill" ]] && echo 1 >"$cgroup/cgroup.kill" 2>/dev/null
      for ((i = 0; i < 100; i++)); do
        grep -q '^populated 0' "$cgroup/cgroup.events" && break
        sleep 0.1
      done
      find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null ||
        echo "service-test: the cgroup $cgroup could not be removed" >&2
    }
    trap cleanup EXIT
    status=0
    timeout -k 5 600 bash -c 'echo $$ >"$1/cgroup.procs" && exec unshare --cgroup --pid --fork --kill-child \
      --mount --propagation unchanged --mount-proc bash "$2" --inside "${@:3}"' \
      _ "$cgroup" "$self" "$run" "$prefix" "$journal" || status=$?
    cleanup
    trap - EXIT
    exit "$status"
    ;;
  --inside) ;;
  -*) usage ;;
  "") usage ;;
  *)
    prefix=$(realpath "$1")
    journal=persistent
    if [[ $# -gt 1 ]]; then
      [[ $# -eq 3 && $2 == --journal ]] || usage
      journal=$3
      [[ $journal == persistent || $journal == volatile ]] || usage
    fi
    reason=$(missing)
    [[ -z "$reason" ]] || { echo "service-test: cannot run: $reason" >&2; exit 1; }
    for file in bin/plan-observer bin/corvane-post lib/systemd/user/plan-observer.service; do
      [[ -e "$prefix/$file" ]] || { echo "service-test: no $file under $prefix" >&2; exit 1; }
    done
    source "$here/namespaces.sh"
    options=$(mount_namespace service-test) || exit 1
    run=$(mktemp -d "${TMPDIR:-/tmp}/vx-service.XXXXXX")
    chmod 0755 "$run"
    status=0
    unshare $options bash "$self" --outer "$run" "$prefix" "$journal" || status=$?
    rm -rf --one-file-system "$run"
    exit "$status"
    ;;
esac

# The first process of the namespaces: when it ends, every other one goes.
run=$2 prefix=$3 journal=$4
mountpoint -q /sys || mount -t sysfs vx-sys /sys
mount -t cgroup2 vx-cgroup /sys/fs/cgroup
mount -t tmpfs -o mode=0755,size=512m vx-run /run
mount -t tmpfs -o mode=0755,size=512m vx-log /var/log
mkdir -p /run/systemd/system /run/systemd/user /run/user /run/dbus /run/log
# The journal's folders as systemd-tmpfiles makes them at boot: readable by
# the systemd-journal group. /var/log/journal makes the journal persistent.
journal_folders=(/run/log/journal)
[[ $journal == persistent ]] && journal_folders+=(/var/log/journal)
for folder in "${journal_folders[@]}"; do
  mkdir -m 2755 "$folder"
  chgrp systemd-journal "$folder"
done
# A journal needs a machine id; a fresh root may have none yet.
if ! grep -q -E '^[0-9a-f]{32}$' /etc/machine-id 2>/dev/null; then
  tr -d '-' </proc/sys/kernel/random/uuid >"$run/machine-id"
  [[ -e /etc/machine-id ]] || : >/etc/machine-id
  mount --bind "$run/machine-id" /etc/machine-id
fi

/lib/systemd/systemd-journald >"$run/journald.log" 2>&1 &
journald=$!
for ((i = 0; i < 100; i++)); do
  [[ -S /run/systemd/journal/socket && -S /run/systemd/journal/stdout ]] && break
  sleep 0.1
done
[[ -S /run/systemd/journal/stdout ]] || { echo "FAIL: systemd-journald did not start: $(cat "$run/journald.log")"; exit 1; }
# As systemd-journal-flush.service does once /var is there.
[[ $journal == persistent ]] && journalctl --flush

# The throw-away user: a free id, known inside only.
for ((uid = 61000; uid < 62000; uid++)); do
  getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || break
done
user=vx-service home=$run/home runtime=/run/user/$uid
cp /etc/passwd "$run/passwd" && echo "$user:x:$uid:$uid:plan-observer service test:$home:/bin/sh" >>"$run/passwd"
cp /etc/group "$run/group" && echo "$user:x:$uid:" >>"$run/group"
mount --bind "$run/passwd" /etc/passwd
mount --bind "$run/group" /etc/group
mkdir -p "$home/.config/systemd/user" && chown -R "$uid:$uid" "$home"
mkdir -m 0700 "$runtime" && chown "$uid:$uid" "$runtime"
# The cgroup a login gives the user's manager (user@UID.service), delegated
# to the user. The manager logs to its console, not to the journal: with
# journald stopped, a manager that logs there waits up to 10 s on each of
# its own messages (systemd's send timeout), which would hide how long the
# tool takes to stop.
manager_cgroup=/sys/fs/cgroup/user.slice/user-$uid.slice/user@$uid.service
mkdir -p "$manager_cgroup"
chown -R "$uid:$uid" "$manager_cgroup"

# as_user COMMAND...: COMMAND as the user, in the environment of a login.
user_env=(setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i HOME="$home" USER="$user" LOGNAME="$user"
  XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" LANG=C.UTF-8
  PATH=/usr/local/bin:/usr/bin:/bin)
as_user() { "${user_env[@]}" "$@"; }
unit=plan-observer.service
unit_file=$prefix/lib/systemd/user/$unit
tool=$prefix/bin/plan-observer
post=$prefix/bin/corvane-post
# An installation elsewhere than /usr: its unit where the manager finds
# the units of the running system.
[[ $prefix == /usr ]] || cp "$unit_file" /run/systemd/user/
grep -q -x "ExecStart=$tool --follow" "$unit_file" || { echo "FAIL: $unit_file does not start $tool --follow"; exit 1; }

bash -c 'echo $$ >"$1/cgroup.procs" && exec "${@:2}"' _ "$manager_cgroup" \
  setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i HOME="$home" USER="$user" LOGNAME="$user" \
  XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
  /lib/systemd/systemd --user --log-target=console --log-color=no >"$run/manager.log" 2>&1 &
manager=$!
for ((i = 0; i < 300; i++)); do
  running=$(as_user systemctl --user is-system-running 2>/dev/null || true)
  [[ $running == running || $running == degraded ]] && break
  kill -0 "$manager" 2>/dev/null || break
  sleep 0.1
done
[[ $running == running || $running == degraded ]] ||
  { echo "FAIL: the user's systemd did not start ($running): $(tail -n 20 "$run/manager.log")"; exit 1; }
echo "service-test: systemd --user $(as_user systemctl --user --version | head -n 1 | cut -d' ' -f2) as uid $uid," \
  "journald with a $journal journal, the bus $(as_user systemctl --user show -p Id --value dbus.service)" \
  "($(readlink -f "$(as_user systemctl --user show -p ExecStart --value dbus.service | sed -n 's/.*path=\([^ ;]*\).*/\1/p')"))"

failed=0
source "$here/waiting.sh"
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
show() { as_user systemctl --user show -p "$2" --value "$1"; }
state() { show "$unit" ActiveState; }
state_is() { [[ $(state) == "$1" ]]; }
ctl() { as_user systemctl --user "$@"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# entries ARGS...: the unit's journal entries (every field, whole) that
# match ARGS, one JSON object a line, as root reads them.
entries() { journalctl --no-pager -a -o json _SYSTEMD_USER_UNIT="$unit" "$@" 2>/dev/null; }
# messages PID: the MESSAGE of each entry of that run of the tool.
messages() {
  entries _PID="$1" | python3 -c '
import json, sys
for line in sys.stdin:
    m = json.loads(line).get("MESSAGE")
    print(m if isinstance(m, str) else repr(m))'
}
# heard PID TEXT: whether a message of that run ends with TEXT.
heard() { messages "$1" | grep -F -e "$2"; } >/dev/null
main_pid() { show "$unit" MainPID; }

# start: active once the start returns, and a plan posted at that moment is
# heard. Enabled as doc/fleet.md says (which also keeps the unit loaded
# between runs, so that what its last run did can be read).
ctl enable "$unit" 2>/dev/null
started=$(now)
if ctl start "$unit"; then
  took=$(since "$started")
  pid=$(main_pid)
  if [[ $(state) == active && $(show "$unit" Type) == notify ]]; then
    as_user "$post" start --client Alpha --client "Beta Two" --entity Contacts --entity Calendars
    sleep 0.3
    as_user "$post" end
    if wait_for 10 heard "$pid" "Sync Plan Ended" && heard "$pid" "New Sync Plan Started"; then
      pass "start: active ${took} s after the start (READY=1), and the plan posted at once reached the journal"
    else
      fail "start: the plan posted once the start returned is not in the journal: $(messages "$pid" | tail -n 5)"
    fi
  else
    fail "start: $(state) after the start returned, type $(show "$unit" Type)"
  fi
else
  fail "start: systemctl --user start failed: $(ctl status "$unit" 2>&1 | tail -n 10)"
fi
pid=$(main_pid)

# fields: the plan's entries as native ones.
fields=$(entries _PID="$pid" | python3 -c '
import json, re, sys
entries = [json.loads(line) for line in sys.stdin]
def values(e, name):
    v = e.get(name)
    return [] if v is None else v if isinstance(v, list) else [v]
prefix = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
problems = []
for e in entries:
    if isinstance(e.get("MESSAGE"), str) and prefix.match(e["MESSAGE"]):
        problems.append("a MESSAGE with the console prefix: " + e["MESSAGE"])
        break
starts = [e for e in entries if values(e, "PLAN_EVENT") == ["plan-start"]]
ends = [e for e in entries if values(e, "PLAN_EVENT") == ["plan-end"]]
if len(starts) != 1 or len(ends) != 1:
    problems.append("%d entries with PLAN_EVENT=plan-start and %d with plan-end, expected one each" % (len(starts), len(ends)))
for e in starts:
    if values(e, "PLAN_CLIENT") != ["Alpha", "Beta Two"]:
        problems.append("PLAN_CLIENT %r" % values(e, "PLAN_CLIENT"))
    if values(e, "PLAN_ENTITY") != ["Contacts", "Calendars"]:
        problems.append("PLAN_ENTITY %r" % values(e, "PLAN_ENTITY"))
for e in starts + ends:
    if not re.fullmatch(r":\d+\.\d+", "".join(values(e, "PLAN_SENDER"))):
        problems.append("PLAN_SENDER %r" % values(e, "PLAN_SENDER"))
    if (e.get("PRIORITY"), e.get("SYSLOG_IDENTIFIER")) != ("6", "plan-observer"):
        problems.append("PRIORITY %r, SYSLOG_IDENTIFIER %r" % (e.get("PRIORITY"), e.get("SYSLOG_IDENTIFIER")))
    if e.get("_TRANSPORT") != "journal":
        problems.append("_TRANSPORT %r" % e.get("_TRANSPORT"))
for e in ends:
    try:
        assert 0 <= float(e["PLAN_DURATION_S"]) < 10
    except Exception:
        problems.append("PLAN_DURATION_S %r" % e.get("PLAN_DURATION_S"))
print("; ".join(problems[:6]))
# The plan start as the journal holds it (its first line, when it has no
# fields), for the log.
first = starts or [e for e in entries if str(e.get("MESSAGE", "")).endswith("New Sync Plan Started")]
if first:
    shown = {k: v for k, v in first[0].items() if not k.startswith("__") and k not in ("_BOOT_ID", "_MACHINE_ID")}
    print(json.dumps(shown, sort_keys=True))
')
if [[ -z "$(head -n 1 <<<"$fields")" ]]; then
  pass "fields: the plan start and end are native entries with PLAN_EVENT, PLAN_CLIENT, PLAN_ENTITY, PLAN_SENDER, PLAN_DURATION_S; no console prefix"
else
  fail "fields: $(head -n 1 <<<"$fields")"
fi
echo "  the plan start's entry: $(sed -n 2p <<<"$fields")"

# journal: doc/fleet.md's journalctl lines, as the page says they work for
# this storage, each as the user (without and with the systemd-journal
# group) and as root.
# A row: who | storage (both, persistent, volatile) | finds or not | line.
journal_rows=(
  "user|persistent|finds|journalctl --user -u plan-observer"
  "user|volatile|fails|journalctl --user -u plan-observer"
  "group|both|finds|journalctl --user-unit=plan-observer"
  "root|both|nothing|journalctl --user-unit=plan-observer"
  "root|both|finds|journalctl _SYSTEMD_USER_UNIT=plan-observer.service"
  "root|both|finds|journalctl -t plan-observer"
)
journal_group=$(getent group systemd-journal | cut -d: -f3)
journal_bad=()
for row in "${journal_rows[@]}"; do
  IFS='|' read -r who storage want line <<<"$row"
  [[ $storage == both || $storage == "$journal" ]] || continue
  read -r -a words <<<"$line"
  words+=(--no-pager -q -o cat)
  status=0
  case $who in
    root) got=$("${words[@]}" 2>&1) || status=$? ;;
    user) got=$(as_user "${words[@]}" 2>&1) || status=$? ;;
    group) got=$(setpriv --reuid="$uid" --regid="$uid" --groups="$journal_group" env -i HOME="$home" \
      XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 PATH=/usr/bin:/bin "${words[@]}" 2>&1) || status=$? ;;
  esac
  found=false
  grep -q 'New Sync Plan Started' <<<"$got" && found=true
  case $want in
    finds) [[ $status -eq 0 ]] && $found ;;
    nothing) [[ $status -eq 0 ]] && ! $found ;;
    fails) [[ $status -ne 0 ]] && ! $found ;;
  esac || journal_bad+=("as $who, '$line' exited $status and $($found && echo found || echo "did not find") the plan" \
    "(expected: $want): $(head -c 300 <<<"$got")")
done
if [[ ${#journal_bad[@]} -eq 0 ]]; then
  pass "journal: doc/fleet.md's journalctl lines do as it says with a $journal journal"
else
  fail "journal: ${journal_bad[*]}"
fi

# restarts: a person restarting by hand, ten times in a row, never meets
# the start limit. (Each check from here on starts with the start limit's
# count at zero, as after a login: what one check did is not counted in
# the next.)
ctl reset-failed "$unit" 2>/dev/null || true
restart_bad=""
for ((i = 1; i <= 10; i++)); do
  ctl restart "$unit" 2>"$run/restart.err" || { restart_bad="restart $i failed: $(cat "$run/restart.err")"; break; }
done
if [[ -z "$restart_bad" && $(state) == active ]]; then
  pass "restarts: ten restarts in a row, the unit active after each"
else
  fail "restarts: ${restart_bad:-$(state) after ten restarts}; $(show "$unit" Result)"
  ctl reset-failed "$unit" 2>/dev/null || true
fi

ctl reset-failed "$unit" 2>/dev/null || true
# json: doc/fleet.md's drop-in, its command line this installation's; a
# plan of 5,000 clients whose event is longer than a journal stream line.
dropin=$(awk -v want="# ~/.config/systemd/user/plan-observer.service.d/json.conf" '
  /^```/ { if (inside) { if (taking) exit; inside = 0 } else { inside = 1; first = 1 }; next }
  inside && first { first = 0; taking = ($0 == want) }
  taking { print }' "$here/../doc/fleet.md")
if ! grep -q '^ExecStart=/usr/bin/plan-observer .*--json' <<<"$dropin"; then
  fail "json: no drop-in with --json in doc/fleet.md"
else
  mkdir -p "$home/.config/systemd/user/$unit.d"
  sed "s|=/usr/bin/plan-observer |=$tool |" <<<"$dropin" >"$home/.config/systemd/user/$unit.d/json.conf"
  chown -R "$uid:$uid" "$home/.config"
  ctl daemon-reload
  if ctl restart "$unit"; then
    pid=$(main_pid)
    clients=()
    for ((i = 1; i <= 5000; i++)); do clients+=(--client "client-$(printf %04d "$i")-of-the-fleet"); done
    as_user "$post" start "${clients[@]}" --entity Contacts
    as_user "$post" end
    if wait_for 30 heard "$pid" '"event":"plan-end"'; then
      json=$(entries _PID="$pid" | python3 -c '
import json, sys
clients = ["client-%04d-of-the-fleet" % i for i in range(1, 5001)]
problems, starts, size = [], 0, 0
for line in sys.stdin:
    m = json.loads(line).get("MESSAGE")
    if not isinstance(m, str) or "\"" not in m:
        continue
    try:
        event = json.loads(m)
    except ValueError:
        problems.append("an entry of %d characters that does not parse" % len(m))
        continue
    if event.get("event") == "plan-start":
        starts += 1
        size = len(m)
        if event.get("clients") != clients:
            problems.append("a plan-start of %d clients" % len(event.get("clients", [])))
if starts != 1:
    problems.append("%d plan-start events" % starts)
print("; ".join(problems) or "ok %d" % size)')
      if [[ $json == "ok "* ]]; then
        pass "json: the plan start of 5,000 clients is one entry of ${json#ok } characters that parses"
      else
        fail "json: $json"
      fi
    else
      fail "json: the plan under the --json drop-in did not reach the journal"
    fi
  else
    fail "json: the unit with the --json drop-in did not start: $(ctl status "$unit" 2>&1 | tail -n 5)"
  fi
  rm -rf "$home/.config/systemd/user/$unit.d"
  ctl daemon-reload
  ctl restart "$unit" || true
fi

# stop_timed: `systemctl --user stop`, its wall time in $took; past 10 s
# the test gives up on it and kills the unit.
stop_timed() {
  local started
  started=$(now)
  if timeout 10 "${user_env[@]}" systemctl --user stop "$unit"; then
    took=$(since "$started")
  else
    took="more than 10"
    ctl kill -s KILL "$unit" 2>/dev/null || true
    wait_for 10 eval '! state_is deactivating' || true
  fi
}
# ended WANT_STATUS WANT_RESULT: whether the last run exited (not killed)
# with that status, and the unit's result.
ended_as=""
ended() {
  local code status result
  code=$(show "$unit" ExecMainCode) status=$(show "$unit" ExecMainStatus) result=$(show "$unit" Result)
  ended_as="ExecMainCode=$code (1: exited, 2: killed) ExecMainStatus=$status Result=$result"
  [[ $code == 1 && $status == "$1" && $result == "$2" ]]
}
ctl reset-failed "$unit" 2>/dev/null || true
# stop: a stop of an idle run.
[[ $(state) == active ]] || ctl start "$unit"
stop_timed
if [[ $took != more* ]] && below "$took" 2 && ended 0 success; then
  pass "stop: ${took} s, exit 0, Result=success"
else
  fail "stop: ${took} s, $ended_as"
fi

ctl reset-failed "$unit" 2>/dev/null || true
# bus: the session bus killed; its socket starts it again at the next
# connection, which the tool makes by itself.
ctl start "$unit"
pid=$(main_pid) restarts=$(show "$unit" NRestarts)
bus_pid=$(show dbus.service MainPID)
kill -KILL "$bus_pid"
wait_for 10 test "$(show dbus.service MainPID)" != "$bus_pid" || true
started=$(now)
back=false
for ((i = 0; i < 40; i++)); do
  as_user "$post" start --client "after-the-bus-$i" --entity Contacts 2>/dev/null || true
  if heard "$pid" "after-the-bus-"; then
    back=true
    break
  fi
  sleep 0.5
done
as_user "$post" end 2>/dev/null || true
if $back && [[ $(state) == active && $(main_pid) == "$pid" && $(show "$unit" NRestarts) == "$restarts" ]]; then
  pass "bus: the bus killed (SIGKILL) and started again by its socket: the same run, active, heard a plan $(since "$started") s later"
else
  fail "bus: heard after the bus came back: $back; $(state), main pid $(main_pid) (was $pid)"
fi

ctl reset-failed "$unit" 2>/dev/null || true
# crash: SIGSEGV, and the unit brings the tool back (RestartSec later).
pid=$(main_pid) restarts=$(show "$unit" NRestarts)
started=$(now)
ctl kill -s SEGV --kill-whom=main "$unit"
if wait_for 30 eval '[[ $(state) == active && $(main_pid) != "$pid" && $(main_pid) != 0 ]]'; then
  pass "crash: SIGSEGV, and the unit started the tool again after $(since "$started") s (restart $(show "$unit" NRestarts))"
else
  fail "crash: $(state), main pid $(main_pid) (was $pid), NRestarts $(show "$unit" NRestarts) (was $restarts)"
fi

ctl reset-failed "$unit" 2>/dev/null || true
# stuck: journald stopped while the tool writes a flood of lines; the stop
# still ends it within 2 s, and the lines it gave up make its exit status 1,
# which the manager records. The system-log message that counts them cannot
# reach the journal here: its socket's queue is full of the flood's own
# entries and the stream behind standard error is stuck too, and sending
# to the system log never waits.
[[ $(state) == active ]] || ctl start "$unit"
pid=$(main_pid)
kill -STOP "$journald"
as_user "$post" --count 4000 start --client "a client of the flood" --client "another one" --entity Contacts
sleep 2
stop_timed
kill -CONT "$journald"
if [[ $took != more* ]] && below "$took" 2 && ended 1 exit-code; then
  pass "stuck: with journald stopped mid-flood, the stop took ${took} s, exit 1, never SIGKILL"
else
  fail "stuck: with journald stopped mid-flood, the stop took ${took} s, $ended_as"
fi

# nobus: no session bus at all. The package's start limits are for hours;
# a drop-in of the test's own shortens the times and the burst, so the
# same rules end it within seconds: each start times out (the tool waits
# for a bus and is not ready), is tried again, and the start limit leaves
# the unit failed.
ctl stop "$unit" 2>/dev/null || true
ctl stop dbus.socket dbus.service
ctl reset-failed "$unit" 2>/dev/null || true
mkdir -p "$home/.config/systemd/user/$unit.d"
printf '[Unit]\nStartLimitBurst=3\n[Service]\nTimeoutStartSec=3\nRestartSec=1\n' \
  >"$home/.config/systemd/user/$unit.d/zz-test-times.conf"
chown -R "$uid:$uid" "$home/.config"
ctl daemon-reload
started=$(now)
ctl start --no-block "$unit"
sleep 1.5
early=$(state)
# (The unit's Result stays that of the last run, timeout: systemd keeps
# the first failure's result, and systemctl names that. A start asked for
# now is refused by the start limit: it fails and starts no process.)
limit_hit() {
  local before
  before=$(show "$unit" ExecMainStartTimestampMonotonic)
  ctl start "$unit" 2>/dev/null && return 1
  [[ $(show "$unit" ExecMainStartTimestampMonotonic) == "$before" ]]
}
if wait_for 60 state_is failed; then
  took=$(since "$started")
  sleep 2
  if [[ $early == activating ]] && state_is failed && limit_hit && entries | grep "session bus not available" >/dev/null; then
    pass "nobus: activating, then failed after ${took} s by the start limit ($(show "$unit" NRestarts) restarts," \
      "Result=$(show "$unit" Result)), a start asked for then refused; the reason in the journal"
  else
    fail "nobus: $early at 1.5 s, failed after ${took} s, then $(state); a start refused: $(limit_hit && echo yes || echo no)"
  fi
else
  fail "nobus: $early at 1.5 s, and still $(state) after 60 s"
fi
rm -rf "$home/.config/systemd/user/$unit.d"
ctl daemon-reload

# nojournal: no journald at all. systemd gives the tool /dev/null for its
# standard error ("Failed to connect stderr to the journal socket,
# ignoring"): the tool runs, its console lines go nowhere, nothing counts
# as lost, and a stop ends it with exit 0.
ctl reset-failed "$unit" 2>/dev/null || true
# (The bus is started first: dbus-broker's launcher does not start
# without a journal.)
ctl start dbus.socket
as_user "$post" end
kill -TERM "$journald"
wait "$journald" 2>/dev/null || true
if ctl start "$unit"; then
  pid=$(main_pid)
  err=$(readlink "/proc/$pid/fd/2")
  as_user "$post" start --client Alpha --entity Contacts
  as_user "$post" end
  sleep 0.5
  stop_timed
  if [[ $err == /dev/null ]] && [[ $took != more* ]] && ended 0 success; then
    pass "nojournal: without journald the tool's standard error is /dev/null; it ran, and the stop took ${took} s, exit 0"
  else
    fail "nojournal: standard error $err; stop ${took} s, $ended_as"
  fi
else
  fail "nojournal: the unit did not start without journald: $(ctl status "$unit" 2>&1 | tail -n 5)"
fi

echo "service-test: $(journalctl --no-pager -q _SYSTEMD_USER_UNIT="$unit" | wc -l) journal lines of the unit"
exit "$failed"
