#!/usr/bin/env bash
# package-root-test.sh [--suite SUITE] [DEB]: the package test
# (scripts/package-test.sh) for one Debian release (SUITE, by default this
# machine's) in a pristine root of that release, never on the machine
# itself. Unless DEB names a package, it is built for that release first:
# on this machine when it runs that release (scripts/package.sh), else in a
# throw-away root of the release with the test set installed, so that each
# release's package is built by its own toolchain and names its own
# libraries. The test root is a fresh minimal Debian (scripts/debian-root.sh
# base), so the package's dependencies alone must bring what it needs:
# there it installs the tools the test reads the package with (man-db, and
# python3 for a notification socket), installs the package with apt, runs a
# plan from /usr/bin on dbus-daemon, then installs dbus-broker and runs it
# there too, checks the user unit (systemd-analyze verify) and the
# completion, reads the man pages and purges it, nothing left.
#
# The roots' tarballs are kept in build-package-root/ (debian-root.sh); a
# package built in a root is kept as build-package-root/deb-SUITE/. Needs
# root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "package-root-test: needs root (debootstrap, unshare, chroot)" >&2; exit 1; }

host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite=$host_suite
if [[ "${1:-}" == --suite ]]; then
  suite=${2:?usage: package-root-test.sh [--suite SUITE] [DEB]}
  shift 2
fi
work=$root/build-package-root
mkdir -p "$work"
roots=$root/scripts/debian-root.sh

if [[ -n "${1:-}" ]]; then
  deb=$(realpath "$1")
elif [[ "$suite" == "$host_suite" ]]; then
  deb=$("$root/scripts/package.sh" | tail -n 1)
else
  builder=$("$roots" prepared "$suite")
  out=$work/deb-$suite
  rm -rf "$out" && mkdir -p "$out"
  echo "package-root-test: building the package in a throw-away $suite root"
  "$roots" run "$builder" --project --out "$out" --timeout 1200 \
    'deb=$(bash scripts/package.sh | tail -n 1) && cp "$deb" /root/out/' ||
    { echo "package-root-test: the package did not build in the $suite root" >&2; exit 1; }
  debs=("$out"/*.deb)
  [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "package-root-test: no package came out of the $suite root" >&2; exit 1; }
  deb=${debs[0]}
fi
[[ -f "$deb" ]] || { echo "package-root-test: no package $deb" >&2; exit 1; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

pristine=$("$roots" base "$suite")
folder=$(mktemp -d "$work/deb.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cp "$deb" "$folder/"
echo "package-root-test: $(basename "$deb") in a throw-away $suite root"
# dpkg-dev is not in the pristine root: the test is given the triplet.
"$roots" run "$pristine" --project --out "$folder" --timeout 900 "
  set -e
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/tmp/apt-update.log 2>&1 || { cat /tmp/apt-update.log; exit 1; }
  apt-get install -y -q --no-install-recommends man-db python3 >/tmp/apt-tools.log 2>&1 || { cat /tmp/apt-tools.log; exit 1; }
  # No journal runs here: dbus-broker's launcher logs to a throw-away socket.
  mkdir -p /run/systemd/journal
  python3 scripts/datagram-log.py /run/systemd/journal/socket /tmp/broker-journal.log &
  DEB_HOST_MULTIARCH=$triplet PACKAGE_TEST_INSTALL_BROKER=yes bash scripts/package-test.sh /root/out/$(basename "$deb")"
