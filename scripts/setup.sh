#!/usr/bin/env bash
# setup.sh [--missing] [SET...]: installs the Debian packages of the named
# sets that are missing (default: test); with --missing, only prints them
# on one line (nothing when none is) and installs nothing. Sets:
#   run      build and run the tool, the demo and corvane-post: compiler,
#            CMake, Ninja, the libraries the platform links, the D-Bus daemon
#            and dbus-send (run.sh asks the session bus whether it answers)
#   test     run, plus the tests and benches: GoogleTest/GMock, Google
#            Benchmark, ICU (the fuzz targets' and the text bench's reference),
#            clang with its sanitizer and fuzzer runtimes,
#            valgrind, rsyslog, gdbus (the tests post with it too), procps,
#            man-db and groff (the man pages are checked), script(1) (a run
#            on a terminal), python3 (the whole-tool runs read the JSON
#            events with its json module and bind notification sockets);
#            and for the stages that test what ships: the
#            package set (the test command builds the package), strace (fault
#            injection), dbus-broker and systemd (its systemd-socket-activate
#            starts the broker), debootstrap and util-linux's unshare (the
#            throw-away root); for the unit under a systemd user manager of
#            its own, systemd (the manager and journald) and
#            dbus-user-session (the user's bus on $XDG_RUNTIME_DIR/bus); for
#            the fleet's journal route, systemd-journal-remote
#            (systemd-journal-remote and systemd-journal-upload; the
#            package enables neither service)
#   package  what scripts/package.sh needs: the build dependencies in
#            debian/control and the Debian packaging tools
#
# dbus-broker, once installed on a machine booted with systemd, becomes that
# machine's system and user bus at its next boot (its package says so). The
# test set therefore leaves it out there unless VX_SETUP_DBUS_BROKER=yes;
# the dbus-broker stage is then skipped (under CI=true, fails), saying why. In a container or chroot
# (CI) nothing runs the units, and it is installed.
set -euo pipefail

run_packages=(
  g++ cmake ninja-build pkg-config
  libsystemd-dev libutf8proc-dev nlohmann-json3-dev
  dbus-daemon dbus-bin
)
test_packages=(
  "${run_packages[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  clang libclang-rt-dev valgrind
  rsyslog libglib2.0-bin procps
  man-db groff-base bsdutils python3
  strace systemd debootstrap util-linux
  dbus-user-session systemd-journal-remote
)
package_packages=(
  build-essential cmake ninja-build pkg-config
  libsystemd-dev libutf8proc-dev nlohmann-json3-dev
  dpkg-dev debhelper lintian file man-db groff-base
)
test_packages+=("${package_packages[@]}")
broker_note=
if [[ ! -d /run/systemd/system || ${VX_SETUP_DBUS_BROKER:-} == yes ]]; then
  test_packages+=(dbus-broker)
elif ! command -v dbus-broker-launch >/dev/null; then
  broker_note="dbus-broker left out: this machine runs systemd, and the package would make it the bus at the next boot (VX_SETUP_DBUS_BROKER=yes installs it)"
fi

list_only=false
if [[ ${1:-} == --missing ]]; then
  list_only=true
  shift
fi
[[ $# -gt 0 ]] || set -- test
packages=()
for set_name in "$@"; do
  case $set_name in
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    *) echo "setup: unknown package set '$set_name' (sets: run, test, package)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]-} " == *" $p "* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Nothing missing: nothing to do, and nothing said (the test command says
# why the dbus-broker stage is skipped).
[[ ${#missing[@]} -eq 0 ]] && exit 0
if $list_only; then
  echo "${missing[*]}"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
[[ -z "$broker_note" || " $* " != *" test "* ]] || echo "setup: $broker_note" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
