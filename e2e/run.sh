#!/usr/bin/env bash
# run.sh BUILD_DIR CASE: one whole-tool case, cases/CASE.sh (or the path
# CASE), with the helpers of lib.sh and a run folder of its own. Every case
# in cases/ is the ctest test e2e_CASE; by hand: bash e2e/run.sh build flood.
case_file=${2:?usage: run.sh BUILD_DIR CASE}
[[ -f "$case_file" ]] || case_file=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cases/$case_file.sh
[[ -f "$case_file" ]] || { echo "run.sh: no case $2" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$case_file"
