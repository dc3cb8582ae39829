#!/usr/bin/env bash
# package-test.sh [DEB]: the Debian package from end to end, on a Debian
# machine where plan-observer is not installed and that may be changed at
# will: the test command runs it in a throw-away root of its own
# (scripts/package-root-test.sh). Builds the package (scripts/package.sh)
# unless DEB names one already built, installs it with apt, checks its files, runs
# the installed plan-observer on a private session bus (dbus-daemon, and
# dbus-broker where it is installed or PACKAGE_TEST_INSTALL_BROKER=yes says
# to install it) while the installed corvane-post posts a plan, checks the
# user unit (systemd-analyze verify where systemd is installed), the bash
# completion and the man pages, then purges the package and checks that
# nothing of it is left on disk. Needs root or sudo, and python3 (the
# notification socket); takes a few minutes. It uses this tree's scripts/
# and dist/, never a build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/console-log.sh"

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "package-test: needs root (or sudo) to install the package" >&2; exit 1; }
  sudo=(sudo)
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
bus_pid=
tool_pid=
notify_pid=
cleanup() {
  [[ -n "$tool_pid" ]] && kill "$tool_pid" 2>/dev/null
  [[ -n "$notify_pid" ]] && kill "$notify_pid" 2>/dev/null
  [[ -n "$bus_pid" ]] && "$root/scripts/private-bus.sh" stop "$bus_pid" KILL
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$tmp"/*.err "$tmp"/*.out; do
    [[ -s "$f" ]] || continue
    echo "--- ${f##*/}" >&2
    cat "$f" >&2
    echo >&2
  done
  exit 1
}
ok() { echo "ok: $*"; }

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]; }

installed plan-observer && fail "plan-observer is installed already; this test installs and purges it itself"

if [[ -n "${1:-}" ]]; then
  deb=$(realpath "$1")
  [[ -f "$deb" ]] || fail "no package $1"
else
  echo "== build the package"
  deb=$("$root/scripts/package.sh" | tail -n 1)
  [[ -f "$deb" ]] || fail "package.sh printed no package path"
  ok "built $deb"
fi
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Section Priority

echo "== install it"
recommended_before=$(installed dbus-daemon && echo yes || echo no)
session_before=$(installed dbus-user-session && echo yes || echo no)
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "./${deb##*/}")
installed plan-observer || fail "plan-observer is not installed after apt-get install"
installed dbus-daemon || fail "dbus-daemon (recommended) was not installed"
[[ "$recommended_before" == yes ]] || ok "dbus-daemon came in as the package's recommendation"
# The user unit's session bus ($XDG_RUNTIME_DIR/bus, a socket of the user's
# systemd).
installed dbus-user-session || fail "dbus-user-session (recommended) was not installed"
[[ "$session_before" == yes ]] || ok "dbus-user-session came in as the package's recommendation"

# The multiarch folder (DEB_HOST_MULTIARCH from the builder where dpkg-dev
# is not installed).
triplet=${DEB_HOST_MULTIARCH:-$(dpkg-architecture -qDEB_HOST_MULTIARCH)}
private=/usr/lib/$triplet/plan-observer
dpkg -L plan-observer | sort >"$tmp/files"
upstream=$(dpkg-query -W -f '${Version}' plan-observer | sed 's/-[^-]*$//')
sort >"$tmp/expected" <<EOF
/.
/usr
/usr/bin
/usr/bin/corvane-post
/usr/bin/plan-observer
/usr/lib
/usr/lib/$triplet
$private
$private/libCorvane.so
$private/libCorvane.so.${upstream%%.*}
$private/libCorvane.so.$upstream
$private/libPlanObserver.so
$private/libvexbase.so
$private/libvexbase.so.${upstream%%.*}
$private/libvexbase.so.$upstream
/usr/share
/usr/share/doc
/usr/share/doc/plan-observer
/usr/share/doc/plan-observer/changelog.Debian.gz
/usr/share/doc/plan-observer/copyright
/usr/lib/systemd
/usr/lib/systemd/user
/usr/lib/systemd/user/plan-observer.service
/usr/share/bash-completion
/usr/share/bash-completion/completions
/usr/share/bash-completion/completions/corvane-post
/usr/share/bash-completion/completions/plan-observer
/usr/share/lintian
/usr/share/lintian/overrides
/usr/share/lintian/overrides/plan-observer
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/corvane-post.1.gz
/usr/share/man/man1/plan-observer.1.gz
EOF
diff -u "$tmp/expected" "$tmp/files" || fail "dpkg -L plan-observer differs from the expected file list"
while read -r path; do
  [[ -e "$path" ]] || fail "$path is listed but not on disk"
done <"$tmp/files"
ok "dpkg -L lists the $(wc -l <"$tmp/files") expected paths, all on disk"

[[ $(command -v plan-observer) == /usr/bin/plan-observer ]] || fail "plan-observer on PATH is $(command -v plan-observer)"
ldd /usr/bin/corvane-post >"$tmp/ldd.out" 2>&1 || fail "ldd corvane-post failed"
for lib in "libvexbase.so.${upstream%%.*}" "libCorvane.so.${upstream%%.*}"; do
  grep -q "$lib => .*/lib/$triplet/plan-observer/$lib " "$tmp/ldd.out" ||
    fail "corvane-post does not find $lib in $private"
done
! grep -q "not found" "$tmp/ldd.out" || fail "corvane-post has a library that is not found"
rm -f "$tmp/ldd.out"
ok "corvane-post finds its libraries in $private"

echo "== corvane-post's exit codes"
corvane-post --help >"$tmp/help.out" || fail "corvane-post --help exited $?"
grep -q '^usage: corvane-post start' "$tmp/help.out" || fail "corvane-post --help printed no usage"
rm -f "$tmp/help.out"
status=0
corvane-post bogus 2>"$tmp/usage.err" || status=$?
[[ $status == 2 ]] || fail "corvane-post bogus exited $status, expected 2"
[[ $(cat "$tmp/usage.err") == "corvane-post: unknown command 'bogus'"$'\n'"Try 'corvane-post --help' for more information." ]] ||
  fail "corvane-post bogus gave no reason in one line: $(cat "$tmp/usage.err")"
rm -f "$tmp/usage.err"
status=0
env -u XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" corvane-post end 2>"$tmp/nobus.err" || status=$?
[[ $status == 1 ]] || fail "corvane-post without a bus exited $status, expected 1"
# One line: the platform's console log says why.
[[ $(wc -l <"$tmp/nobus.err") == 1 ]] &&
  grep -q -E "^$(console_prefix corvane-post)notification CorvPlanChangedNotification not posted: " "$tmp/nobus.err" ||
  fail "corvane-post without a bus did not say so in one line: $(cat "$tmp/nobus.err")"
rm -f "$tmp/nobus.err"
corvane-post --version >"$tmp/version.out" || fail "corvane-post --version exited $?"
[[ $(head -n 1 "$tmp/version.out") == "corvane-post $(dpkg-query -W -f '${Version}' plan-observer | sed 's/-[^-]*$//')" ]] ||
  fail "corvane-post --version does not give the package's version: $(cat "$tmp/version.out")"
rm -f "$tmp/version.out"
ok "corvane-post: --help and --version 0, usage error 2, no bus 1"

echo "== plan-observer's --help and --version"
plan-observer --version >"$tmp/version.out" || fail "plan-observer --version exited $?"
[[ $(cat "$tmp/version.out") == "plan-observer $upstream
No licence has been granted: all rights reserved." ]] ||
  fail "plan-observer --version does not give the package's version: $(cat "$tmp/version.out")"
plan-observer --help >"$tmp/help.out" || fail "plan-observer --help exited $?"
grep -q '^Usage: plan-observer ' "$tmp/help.out" || fail "plan-observer --help printed no usage"
rm -f "$tmp/version.out" "$tmp/help.out"
ok "plan-observer: --help and --version print and exit 0"

# plan_run DAEMON: the installed plan-observer on a private session bus of
# that daemon (scripts/private-bus.sh), told ready on a notification socket
# of the test's (scripts/datagram-log.py) before the installed corvane-post
# posts a plan: the console lines exact, only dots on standard output, the
# stop 10 to 14 s after the plan end.
plan_run() {
  local daemon=$1 started status i
  echo "== a plan on a private session bus ($daemon)"
  started=$(VX_TEST_BUS=$daemon "$root/scripts/private-bus.sh" start "$tmp/bus" 2>&1) ||
    fail "the private bus ($daemon) did not start: $started"
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid <<<"$started"
  export DBUS_SESSION_BUS_ADDRESS
  python3 "$root/scripts/datagram-log.py" "$tmp/notify" "$tmp/notified" 2>"$tmp/notify.err" &
  notify_pid=$!
  for ((i = 0; i < 100; i++)); do
    [[ -e "$tmp/notified" ]] && break
    sleep 0.05
  done
  [[ -e "$tmp/notified" ]] || fail "the notification socket was not bound: $(cat "$tmp/notify.err")"

  started=$(date +%s.%N)
  NOTIFY_SOCKET=$tmp/notify /usr/bin/plan-observer >"$tmp/tool.out" 2>"$tmp/tool.err" &
  tool_pid=$!
  pid=$tool_pid

  # Post only once the tool is ready: its match is on the bus.
  for ((i = 0; i < 100; i++)); do
    grep -q -x "READY=1" "$tmp/notified" && break
    sleep 0.1
  done
  grep -q -x "READY=1" "$tmp/notified" || fail "plan-observer did not say READY=1 within 10 s"

  corvane-post start --client A --client B --entity X || fail "corvane-post start exited $?"
  for ((i = 0; i < 100; i++)); do
    message_lines | grep -q -x '    X' && break
    sleep 0.1
  done
  message_lines | grep -q -x '    X' || fail "the plan start was not reported within 10 s"
  # The end only once the start is on standard error: the bus keeps no order
  # between two posting processes.
  ended=$(date +%s.%N)
  corvane-post end || fail "corvane-post end exited $?"

  status=0
  for ((i = 0; i < 300; i++)); do
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$tool_pid" 2>/dev/null && fail "plan-observer still running 30 s after the plan end"
  wait "$tool_pid" || status=$?
  finished=$(date +%s.%N)
  tool_pid=
  [[ $status == 0 ]] || fail "plan-observer exited $status, expected 0"

  cat >"$tmp/expected" <<'EOF'
New Sync Plan Started
Following Clients are involved in this Sync:
     A
     B
(null)
Following Entities are being synced:
    X
Sync Plan Ended
EOF
  message_lines >"$tmp/messages"
  diff -u "$tmp/expected" "$tmp/messages" || fail "the console log differs from the expected lines"
  [[ $(cat "$tmp/tool.out") =~ ^\.{3,}$ ]] || fail "standard output is not only dots: '$(cat "$tmp/tool.out")'"
  [[ $(cat "$tmp/notified") == "READY=1" ]] || fail "the service manager was not told READY=1 once: $(cat "$tmp/notified")"
  after_end=$(awk -v a="$ended" -v b="$finished" 'BEGIN { printf "%.1f", b - a }')
  total=$(awk -v a="$started" -v b="$finished" 'BEGIN { printf "%.1f", b - a }')
  awk -v t="$after_end" 'BEGIN { exit !(t >= 10.0 && t <= 14.5) }' ||
    fail "plan-observer stopped ${after_end}s after the plan end, expected 10 to 14 s"
  ok "$daemon: READY=1, exit 0, $(tr -cd . <"$tmp/tool.out" | wc -c) dots, the $(wc -l <"$tmp/messages") console" \
    "lines exact, stopped ${after_end}s after the plan end (${total}s in all)"
  kill "$notify_pid" 2>/dev/null
  wait "$notify_pid" 2>/dev/null || true
  notify_pid=
  rm -f "$tmp/tool.out" "$tmp/tool.err" "$tmp/messages" "$tmp/expected" "$tmp/notified" "$tmp/notify"
  "$root/scripts/private-bus.sh" stop "$bus_pid"
  bus_pid=
  unset DBUS_SESSION_BUS_ADDRESS
}

# message_lines: the messages of the tool's console-log lines, prefix checked
# (this process's id, and its first thread's).
message_lines() {
  local pattern="^$(console_prefix plan-observer "$pid:$pid")"
  local line
  while IFS= read -r line; do
    [[ "$line" =~ $pattern ]] || { echo "<line without the console-log prefix: $line>"; continue; }
    echo "${line:${#BASH_REMATCH[0]}}"
  done <"$tmp/tool.err"
}

# No preferences of the user who runs the test.
export XDG_CONFIG_HOME=$tmp/config
mkdir -p "$XDG_CONFIG_HOME"
plan_run dbus-daemon

# dbus-broker as well: installed here when the caller says this machine is
# a throw-away one (after the run above, so that nothing it brings stands in
# for a dependency of the package), else where it is installed already.
if [[ ${PACKAGE_TEST_INSTALL_BROKER:-} == yes ]]; then
  echo "== install dbus-broker (and systemd, for systemd-socket-activate and systemd-analyze)"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends dbus-broker systemd \
    >"$tmp/broker-install.log" 2>&1 || { cat "$tmp/broker-install.log" >&2; fail "dbus-broker did not install"; }
fi
if command -v dbus-broker-launch >/dev/null && command -v systemd-socket-activate >/dev/null; then
  plan_run dbus-broker
else
  echo "package-test: dbus-broker is not installed here: the plan ran on dbus-daemon alone"
fi

echo "== the user unit"
unit=/usr/lib/systemd/user/plan-observer.service
# Where the user's systemd looks for the units of packages, with the
# settings the set-up relies on.
for setting in "Type=notify" "ExecStart=/usr/bin/plan-observer --follow" "StandardOutput=null" \
  "StandardError=journal" "WantedBy=default.target"; do
  grep -q -x -F "$setting" "$unit" || fail "$unit has no line $setting"
done
if command -v systemd-analyze >/dev/null; then
  # No running systemd is needed: the verification loads the unit, checks
  # its settings, that its program runs and that its man page is there.
  mkdir -p -m 0700 "$tmp/runtime"
  verified=0
  XDG_RUNTIME_DIR=$tmp/runtime systemd-analyze --user verify "$unit" >"$tmp/verify.out" 2>&1 || verified=$?
  [[ $verified == 0 && ! -s "$tmp/verify.out" ]] ||
    fail "systemd-analyze --user verify $unit exited $verified: $(cat "$tmp/verify.out")"
  rm -f "$tmp/verify.out"
  ok "$unit: its settings, and systemd-analyze --user verify finds nothing to say"
else
  ok "$unit: its settings (systemd-analyze is not installed here)"
fi
# Enabled for nobody by the installation.
if [[ -d /etc/systemd/user ]] && find /etc/systemd/user -name plan-observer.service | grep -q .; then
  fail "the installation enabled the user unit: $(find /etc/systemd/user -name plan-observer.service)"
fi

echo "== bash completion"
for program in plan-observer corvane-post; do
  bash "$root/dist/check-completion.sh" "/usr/share/bash-completion/completions/$program" "$program" ||
    fail "the installed bash completion of $program does not offer its words"
done

echo "== man pages"
for page in plan-observer corvane-post; do
  where=$(man -w "$page") || fail "man -w $page finds nothing"
  [[ "$where" == "/usr/share/man/man1/$page.1.gz" ]] || fail "man -w $page gives $where"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "man $page warns: $warnings"
  ok "man -w $page: $where, renders without warnings"
done

echo "== purge it"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q plan-observer
installed plan-observer && fail "plan-observer is still installed after the purge"
# Purged: dpkg has forgotten the package, or keeps it as not installed
# with no configuration files.
state=$(dpkg-query -W -f='${db:Status-Abbrev}' plan-observer 2>/dev/null || true)
[[ -z "$state" || "$state" == "un "* ]] || fail "dpkg still holds plan-observer as '$state'"
left=0
while read -r path; do
  [[ -e "$path" || -L "$path" ]] || continue
  # A folder another package also holds (/usr/bin, /usr/share/man/man1, ...)
  # stays; anything else of ours must be gone.
  if [[ -d "$path" && ! -L "$path" ]] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  [[ "$path" == /. ]] && continue
  echo "left on disk: $path" >&2
  left=$((left + 1))
done <"$tmp/files"
((left == 0)) || fail "$left paths of the package are still on disk after the purge"
for gone in "$private" /usr/share/doc/plan-observer /usr/bin/plan-observer /usr/bin/corvane-post; do
  [[ ! -e "$gone" ]] || fail "$gone is still there"
done
! man -w plan-observer >/dev/null 2>&1 || fail "man -w plan-observer still finds a page"
# Nor a record of the user unit (deb-systemd-helper's state of it).
if [[ -d /var/lib/systemd ]] && find /var/lib/systemd -name '*plan-observer*' | grep -q .; then
  fail "the purge left a record of the user unit: $(find /var/lib/systemd -name '*plan-observer*')"
fi
ok "purged: none of the $(wc -l <"$tmp/files") paths is left but folders other packages hold; $private is gone"

echo "package-test: all checks passed"
