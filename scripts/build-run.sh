#!/usr/bin/env bash
# build-run.sh [NAME]: what run.sh and demo.sh stand on (NAME is the caller,
# for its messages). Installs the run package set when anything of it is
# missing, then builds build-run/: the tool, its module, libCorvane.so and
# corvane-post, with no tests or benches. The build's own lines go to
# build-run/build.log and are shown only when it fails, so that standard
# error carries the tool's console log alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-${0##*/}}
tree=$root/build-run
"$root/scripts/setup.sh" run
if [[ ! -f "$tree/build.ninja" ]]; then
  echo "$name: building build-run/ for the first time (its lines go to build-run/build.log)" >&2
fi
mkdir -p "$tree"
if ! "$root/scripts/build.sh" "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=OFF -DVX_BENCH=OFF \
  >"$tree/build.log" 2>&1; then
  echo "$name: the build failed; its last lines (all of them in build-run/build.log):" >&2
  tail -n 40 "$tree/build.log" >&2
  exit 1
fi
