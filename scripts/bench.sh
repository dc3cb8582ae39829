#!/usr/bin/env bash
# Runs every benchmark of the project on the ordinary build and prints one
# table of figures with their references and ratios (bench/tool/run.sh).
# Not part of the tests; takes a few minutes. Knobs: see bench/tool/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
exec "$root/bench/tool/run.sh" "$root/build"
