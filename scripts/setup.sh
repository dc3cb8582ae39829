#!/usr/bin/env bash
# Installs the Debian packages the project needs when any is missing.
# `setup.sh package`: only what scripts/package.sh needs (the build and the
# Debian packaging tools).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git ca-certificates
  libsystemd-dev libicu-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus-daemon dbus-bin libglib2.0-bin rsyslog
  clang libclang-rt-14-dev valgrind procps
  man-db groff-base
)
if [[ "${1:-}" == package ]]; then
  # The build dependencies in debian/control, and what builds and checks the package.
  packages=(
    build-essential cmake ninja-build pkg-config
    libsystemd-dev libicu-dev nlohmann-json3-dev
    dpkg-dev debhelper lintian file man-db groff-base
  )
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
