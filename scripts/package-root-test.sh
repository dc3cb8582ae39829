#!/usr/bin/env bash
# package-root-test.sh [DEB]: the package test (scripts/package-test.sh) in
# a throw-away Debian root that this script makes, never on the machine
# itself. Builds the package on this machine (scripts/package.sh) unless DEB
# names one; makes a minimal Debian of this machine's release with
# debootstrap, from this machine's apt sources; and, in mount and PID
# namespaces of its own (unshare) with a private /proc and /dev, chroots
# into it, installs the tools the test reads the package with (man-db) and
# runs the test there: install the package with apt, run a plan from
# /usr/bin, read the man pages, purge, nothing left. When it ends every
# process of the root has ended and every mount is gone; the root is
# removed.
#
# The debootstrap result is kept as build-package-root/base.tar and reused
# while this machine's release and architecture stay the same; a clean
# clone makes it anew (a minute or two, from the mirror). Needs root.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  # In the private namespaces: the root's own /proc and a /dev of device
  # nodes in a tmpfs (nothing of the machine's /dev is bound in), then the
  # test with a clean environment.
  rootfs=$2
  mount -t proc proc "$rootfs/proc"
  mount -t tmpfs -o mode=0755,size=8m vx-dev "$rootfs/dev"
  for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
    read -r name type major minor <<<"$node"
    mknod -m 0666 "$rootfs/dev/$name" "$type" "$major" "$minor"
  done
  mkdir -p "$rootfs/dev/shm" "$rootfs/dev/pts"
  mount -t tmpfs -o mode=1777,size=64m vx-shm "$rootfs/dev/shm"
  # A private pseudo-terminal instance (apt and dpkg log through one).
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 vx-devpts "$rootfs/dev/pts" &&
    ln -s pts/ptmx "$rootfs/dev/ptmx"
  ln -s /proc/self/fd "$rootfs/dev/fd"
  for stream in stdin:0 stdout:1 stderr:2; do ln -s "/proc/self/fd/${stream#*:}" "$rootfs/dev/${stream%:*}"; done
  exec chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEB_HOST_MULTIARCH="$3" /bin/bash -c '
      set -e
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q >/tmp/apt-update.log 2>&1 || { cat /tmp/apt-update.log; exit 1; }
      apt-get install -y -q --no-install-recommends man-db >/tmp/apt-tools.log 2>&1 || { cat /tmp/apt-tools.log; exit 1; }
      cd /root/project && exec bash scripts/package-test.sh "/root/$0"' "$4" </dev/null
fi

root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "package-root-test: needs root (debootstrap, unshare, chroot)" >&2; exit 1; }
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || { echo "package-root-test: $tool is not installed (scripts/setup.sh test)" >&2; exit 1; }
done

work=$root/build-package-root
mkdir -p "$work"
if [[ -n "${1:-}" ]]; then
  deb=$(realpath "$1")
else
  deb=$("$root/scripts/package.sh" | tail -n 1)
fi
[[ -f "$deb" ]] || { echo "package-root-test: no package $deb" >&2; exit 1; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

source "$(dirname "$(realpath "$0")")/namespaces.sh"

options=$(mount_namespace package-root-test) || exit 1

# The minimal root, made once per release and architecture.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
arch=$(dpkg --print-architecture)
base=$work/base-$suite-$arch.tar
if [[ ! -f "$base" ]]; then
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n "$mirror" ]] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [[ -n "$mirror" ]] || { echo "package-root-test: no Debian mirror in this machine's apt sources" >&2; exit 1; }
  echo "package-root-test: debootstrap --variant=minbase $suite from $mirror (kept as $base)"
  staging=$(mktemp -d "$work/debootstrap.XXXXXX")
  # In a mount namespace of its own too: the /proc it mounts in the new
  # root is never seen outside.
  if ! timeout 900 unshare $options debootstrap --variant=minbase --arch="$arch" "$suite" "$staging/root" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    echo "package-root-test: debootstrap failed (log: $work/debootstrap.log)" >&2
    rm -rf --one-file-system "$staging"
    exit 1
  fi
  rm -f "$staging/root/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$staging/root/etc/apt/sources.list.d/" 2>/dev/null || true
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$staging/root/etc/apt/"
  tar -C "$staging/root" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$staging"
fi

run=$(mktemp -d "$work/run.XXXXXX")
rootfs=$run/root
cleanup() {
  # Never delete through a mount that is still in place.
  if awk -v p="$run/" 'index($5 "/", p) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "package-root-test: a mount is still in place under $run; left it there" >&2
    return
  fi
  rm -rf --one-file-system "$run"
}
trap cleanup EXIT
mkdir -p "$rootfs"
tar -C "$rootfs" -xf "$base"
cp /etc/resolv.conf "$rootfs/etc/" 2>/dev/null || true
mkdir -p "$rootfs/root/project"
# The test and what it reads (the scripts, the man pages' sources are in
# the package); the package itself.
cp -a "$root/scripts" "$rootfs/root/project/"
cp "$deb" "$rootfs/root/"

echo "package-root-test: $(basename "$deb") in a throw-away $suite root"
status=0
timeout -k 10 900 unshare $options --pid --fork \
  bash "$root/scripts/package-root-test.sh" --inside "$rootfs" "$triplet" "$(basename "$deb")" || status=$?
exit "$status"
