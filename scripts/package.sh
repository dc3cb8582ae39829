#!/usr/bin/env bash
# package.sh: builds the Debian binary package plan-observer_VERSION_ARCH.deb
# (debhelper over debian/, through dpkg-buildpackage) in build-package/,
# checks it with lintian (an error fails the build; warnings and infos are
# shown), and prints the package's path as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" package

out=$root/build-package
src=$out/source
# dpkg-buildpackage leaves its results beside the source folder: build from
# a copy of the sources inside build-package/, so nothing lands outside it
# and the working tree stays clean. Build trees and git data stay behind.
rm -rf "$out"
mkdir -p "$src"
shopt -s dotglob nullglob
for entry in "$root"/*; do
  case ${entry##*/} in
    .git | build* | .cache | compile_commands.json) ;;
    *) cp -a "$entry" "$src/" ;;
  esac
done
shopt -u dotglob nullglob

echo "package.sh: building the package in $out" >&2
(cd "$src" && dpkg-buildpackage --build=binary --no-sign --jobs=auto) >&2

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/plan-observer_${version}_${arch}.deb
[[ -f "$deb" ]] || { echo "package.sh: $deb was not made" >&2; exit 1; }

echo "package.sh: lintian $deb" >&2
# Every tag with its explanation, overridden ones (O:) included; then the
# verdict: an error that is not overridden fails. (Shown overrides would
# count towards the verdict, so they are two runs.)
lintian --info --display-info --show-overrides --fail-on none "$deb" >&2
lintian --fail-on error "$deb" >/dev/null || { echo "package.sh: lintian reports an error" >&2; exit 1; }
echo "$deb"
