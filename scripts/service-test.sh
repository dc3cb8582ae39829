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
#            2 s with exit 1 (never SIGKILL), and once journald goes on, the
#            journal says how many lines were lost
#   nobus    without a session bus: activating, then failed by the start
#            limit (times shortened by a drop-in of the test's own)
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
  unshare --cgroup --pid --fork --mount --mount-proc true 2>/dev/null ||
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
    cgroup=$run/cgroup${own%/}/vx-service.$$
    mkdir "$cgroup"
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
mount -t tmpfs -o mode=0755,size=64m vx-run /run
mount -t tmpfs -o mode=0755,size=512m vx-log /var/log
mkdir -p /run/systemd/system /run/systemd/user /run/user /run/dbus /run/log
if [[ $journal == persistent ]]; then
  # As systemd-tmpfiles makes it.
  mkdir -m 2755 /var/log/journal
  chgrp systemd-journal /var/log/journal 2>/dev/null || true
fi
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
# The cgroup a login gives the user's manager, delegated to the user.
manager_cgroup=/sys/fs/cgroup/user.slice/user-$uid.slice/user@$uid.service
mkdir -p "$manager_cgroup"
chown -R "$uid:$uid" "$manager_cgroup"

# as_user COMMAND...: COMMAND as the user, in the environment of a login.
as_user() {
  setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i HOME="$home" USER="$user" LOGNAME="$user" \
    XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin "$@"
}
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
  /lib/systemd/systemd --user >"$run/manager.log" 2>&1 &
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
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
show() { as_user systemctl --user show -p "$2" --value "$1"; }
state() { show "$unit" ActiveState; }
ctl() { as_user systemctl --user "$@"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# wait_for SECONDS TEST...: polls TEST every 0.1 s; false past SECONDS.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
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
heard() { messages "$1" | grep -q -F -e "$2"; }
main_pid() { show "$unit" MainPID; }

# start: active once the start returns, and a plan posted at that moment is
# heard.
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
if starts:
    shown = {k: v for k, v in starts[0].items() if not k.startswith("__") and k not in ("_BOOT_ID", "_MACHINE_ID")}
    print(json.dumps(shown, sort_keys=True))
')
if [[ -z "$(head -n 1 <<<"$fields")" ]]; then
  pass "fields: the plan start and end are native entries with PLAN_EVENT, PLAN_CLIENT, PLAN_ENTITY, PLAN_SENDER, PLAN_DURATION_S; no console prefix"
  echo "  the plan start: $(sed -n 2p <<<"$fields")"
else
  fail "fields: $(head -n 1 <<<"$fields")"
fi
