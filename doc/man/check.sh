#!/usr/bin/env bash
# check.sh [--version VERSION] PAGE...: each man page formats without a
# single warning, both as man-db shows it (at 80 and at 120 columns, as
# lintian checks it) and through groff with every warning turned on; with
# --version, its footer shows "plan-observer VERSION".
set -euo pipefail
version=
if [[ "${1:-}" == --version ]]; then
  version=${2:?usage: check.sh [--version VERSION] PAGE...}
  shift 2
fi
for tool in man groff; do
  command -v "$tool" >/dev/null ||
    { echo "check.sh: $tool is missing (scripts/setup.sh installs man-db and groff-base)" >&2; exit 1; }
done
status=0
report() {  # report PAGE CHECK OUTPUT
  [[ -z "$3" ]] && return 0
  echo "$1: $2:" >&2
  printf '%s\n' "$3" >&2
  status=1
}
for page in "$@"; do
  [[ -f "$page" ]] || { echo "check.sh: no such page: $page" >&2; exit 1; }
  for width in 80 120; do
    report "$page" "man --warnings at $width columns" \
      "$(LC_ALL=C.UTF-8 MANWIDTH=$width MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  done
  report "$page" "groff -ww -man" "$(LC_ALL=C.UTF-8 groff -ww -z -man -Tutf8 "$page" 2>&1)"
  # The page must say something: an empty rendering is a broken page too.
  lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | wc -l)
  ((lines > 20)) || report "$page" "rendering" "only $lines lines rendered"
  if [[ -n "$version" ]]; then
    footer=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | sed '/^[[:space:]]*$/d' | tail -n 1)
    [[ "$footer" == "plan-observer $version "* ]] ||
      report "$page" "footer" "the footer does not show plan-observer $version: '$footer'"
  fi
done
((status == 0)) && echo "ok: $# man pages format without warnings"
exit "$status"
