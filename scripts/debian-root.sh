#!/usr/bin/env bash
# debian-root.sh: throw-away minimal Debian roots, for the stages that test
# on a pristine release of their own (the package on Debian 12 and 13, the
# suites on Debian 13) and never on the machine itself. Needs root
# (debootstrap, unshare, chroot).
#
#   debian-root.sh base SUITE
#       prints the path of SUITE's minimal root as a tarball, made once with
#       debootstrap --variant=minbase from this machine's mirror and kept as
#       build-package-root/base-SUITE-ARCH.tar. Its apt sources are this
#       machine's, with SUITE in place of this machine's release.
#   debian-root.sh prepared SUITE
#       the same root with `scripts/setup.sh test` installed in it, kept as
#       build-package-root/test-SUITE-ARCH-HASH.tar; HASH is setup.sh's, so
#       a changed package set makes it anew (and the older one is removed).
#   debian-root.sh run TARBALL [--project] [--out DIR] [--timeout SECONDS] COMMAND
#       unpacks TARBALL into a throw-away root under build-package-root/ and
#       runs COMMAND there (bash -c) as root with a clean environment, in
#       mount and PID namespaces of its own, with a private /proc and a /dev
#       of device nodes in a tmpfs (nothing of the machine's /dev is bound
#       in). --project copies this working tree (no build trees, no .git)
#       to /root/project and starts COMMAND there (else in /root); --out
#       binds DIR at /root/out. When COMMAND ends, every process of the
#       root has ended and every mount is gone, and the root is removed.
#       Exits with COMMAND's status; 124 past the timeout (default 1800 s).
#
# The tarballs are reused while they exist: they hold the packages of the
# day they were made (remove build-package-root/ to take newer ones). One
# process makes a tarball at a time; others wait for it.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  # In the private namespaces: the root's own /proc and /dev, the output
  # folder, then the command with a clean environment.
  rootfs=$2 out=$3 workdir=$4 command=$5
  mount -t proc proc "$rootfs/proc"
  mount -t tmpfs -o mode=0755,size=8m vx-dev "$rootfs/dev"
  for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
    read -r name type major minor <<<"$node"
    mknod -m 0666 "$rootfs/dev/$name" "$type" "$major" "$minor"
  done
  mkdir -p "$rootfs/dev/shm" "$rootfs/dev/pts"
  mount -t tmpfs -o mode=1777,size=256m vx-shm "$rootfs/dev/shm"
  # A private pseudo-terminal instance: apt and dpkg log through one, and
  # the suites run the tool on a terminal.
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 vx-devpts "$rootfs/dev/pts" &&
    ln -s pts/ptmx "$rootfs/dev/ptmx"
  ln -s /proc/self/fd "$rootfs/dev/fd"
  for stream in stdin:0 stdout:1 stderr:2; do ln -s "/proc/self/fd/${stream#*:}" "$rootfs/dev/${stream%:*}"; done
  if [[ -n "$out" ]]; then
    mkdir -p "$rootfs/root/out"
    mount --bind "$out" "$rootfs/root/out"
  fi
  exec chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd "$0" || exit 1; eval "$1"' "$workdir" "$command" </dev/null
fi

root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/debian-root.sh
work=$root/build-package-root
usage() {
  echo "usage: debian-root.sh base SUITE | prepared SUITE |" \
    "run TARBALL [--project] [--out DIR] [--timeout SECONDS] COMMAND" >&2
  exit 2
}
[[ $# -ge 1 ]] || usage
[[ $(id -u) -eq 0 ]] || { echo "debian-root: needs root (debootstrap, unshare, chroot)" >&2; exit 1; }
for tool in debootstrap unshare chroot flock; do
  command -v "$tool" >/dev/null || { echo "debian-root: $tool is not installed (scripts/setup.sh test)" >&2; exit 1; }
done
source "$root/scripts/namespaces.sh"
options=$(mount_namespace debian-root) || exit 1
mkdir -p "$work"
arch=$(dpkg --print-architecture)
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# in_root ROOTFS OUT WORKDIR SECONDS COMMAND: COMMAND in ROOTFS, in
# namespaces of their own (the root's processes end with its first one).
in_root() {
  local rootfs=$1 out=$2 workdir=$3 seconds=$4 command=$5 status=0
  cp /etc/resolv.conf "$rootfs/etc/" 2>/dev/null || true
  timeout -k 10 "$seconds" unshare $options --pid --fork --kill-child \
    bash "$self" --inside "$rootfs" "$out" "$workdir" "$command" || status=$?
  return "$status"
}

# remove_run DIR: removes a run folder, never through a mount still in place.
remove_run() {
  if awk -v p="$1/" 'index($5 "/", p) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "debian-root: a mount is still in place under $1; left it there" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

# apt_sources SUITE DIR: this machine's apt sources, for SUITE, into the
# root DIR.
apt_sources() {
  local suite=$1 dir=$2 file
  rm -f "$dir/etc/apt/sources.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    sed -E "/^Suites:/ s/([[:space:]])$host_suite(-[a-z]+)?\\b/\\1$suite\\2/g" "$file" \
      >"$dir/etc/apt/sources.list.d/${file##*/}"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -E "/^deb(-src)?[[:space:]]/ s/[[:space:]]$host_suite(-[a-z]+)?([[:space:]])/ $suite\\1\\2/" \
      /etc/apt/sources.list >"$dir/etc/apt/sources.list"
  fi
}

# base SUITE: the pristine root's tarball (made when missing); its path.
base() {
  local suite=$1 tarball=$work/base-$1-$arch.tar staging mirror
  if [[ ! -f "$tarball" ]]; then
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    [[ -n "$mirror" ]] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
    [[ -n "$mirror" ]] || { echo "debian-root: no Debian mirror in this machine's apt sources" >&2; return 1; }
    echo "debian-root: debootstrap --variant=minbase $suite from $mirror (kept as $tarball)" >&2
    staging=$(mktemp -d "$work/debootstrap.XXXXXX")
    # In a mount namespace of its own too: the /proc it mounts in the new
    # root is never seen outside.
    if ! timeout 900 unshare $options debootstrap --variant=minbase --arch="$arch" "$suite" "$staging/root" "$mirror" \
      >"$work/debootstrap-$suite.log" 2>&1; then
      tail -n 20 "$work/debootstrap-$suite.log" >&2
      echo "debian-root: debootstrap failed (log: $work/debootstrap-$suite.log)" >&2
      remove_run "$staging" || true
      return 1
    fi
    apt_sources "$suite" "$staging/root"
    tar -C "$staging/root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    remove_run "$staging"
  fi
  echo "$tarball"
}

# prepared SUITE: the root with the test set installed (made when missing);
# its path.
prepared() {
  local suite=$1 hash tarball from staging old
  hash=$(sha256sum "$root/scripts/setup.sh" | cut -c1-12)
  tarball=$work/test-$suite-$arch-$hash.tar
  if [[ ! -f "$tarball" ]]; then
    from=$(base "$suite")
    echo "debian-root: $suite with scripts/setup.sh test (kept as $tarball)" >&2
    staging=$(mktemp -d "$work/prepare.XXXXXX")
    mkdir -p "$staging/root"
    tar -C "$staging/root" -xf "$from"
    cp "$root/scripts/setup.sh" "$staging/root/root/setup.sh"
    if ! in_root "$staging/root" "" /root 1800 \
      'bash setup.sh test >/root/setup.log 2>&1 || { tail -n 30 /root/setup.log; exit 1; }
       rm -f setup.sh setup.log; apt-get clean; rm -rf /var/lib/apt/lists/*' >&2; then
      echo "debian-root: scripts/setup.sh test failed in the $suite root" >&2
      remove_run "$staging" || true
      return 1
    fi
    tar -C "$staging/root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    remove_run "$staging"
    for old in "$work"/test-"$suite"-"$arch"-*.tar; do
      [[ "$old" == "$tarball" ]] || rm -f "$old"
    done
  fi
  echo "$tarball"
}

# Making a tarball is one process's at a time.
locked() {
  exec 9>"$work/.lock"
  flock 9
  "$@"
}

case $1 in
  base | prepared)
    [[ $# -eq 2 ]] || usage
    locked "$1" "$2"
    ;;
  run)
    shift
    [[ $# -ge 2 ]] || usage
    tarball=$(realpath "$1")
    shift
    project=false out="" seconds=1800
    while [[ $# -gt 1 ]]; do
      case $1 in
        --project) project=true; shift ;;
        --out) out=$(realpath "$2"); shift 2 ;;
        --timeout) seconds=$2; shift 2 ;;
        *) usage ;;
      esac
    done
    [[ $# -eq 1 ]] || usage
    [[ -f "$tarball" ]] || { echo "debian-root: no tarball $tarball" >&2; exit 1; }
    [[ -z "$out" || -d "$out" ]] || { echo "debian-root: no folder $out" >&2; exit 1; }
    run=$(mktemp -d "$work/run.XXXXXX")
    trap 'remove_run "$run"' EXIT
    mkdir -p "$run/root"
    tar -C "$run/root" -xf "$tarball"
    workdir=/root
    if $project; then
      workdir=/root/project
      mkdir -p "$run/root$workdir"
      tar -C "$root" --anchored --exclude=./.git --exclude='./build*' --exclude=./.cache \
        --exclude=./compile_commands.json -cf - . | tar -C "$run/root$workdir" -xf -
    fi
    status=0
    in_root "$run/root" "$out" "$workdir" "$seconds" "$1" || status=$?
    exit "$status"
    ;;
  *) usage ;;
esac
