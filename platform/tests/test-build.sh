#!/usr/bin/env bash
# test-build.sh LIBDIR PROGRAM: a test program that finds the library that
# ships (in LIBDIR) ahead of the test build in its run path stops at load
# and says so, naming the library it found and the build it requires,
# instead of running its tests on a library without the test seams. Where it
# finds the test build, it runs.
set -euo pipefail
libdir=$1 program=$2
failed=0
fail() { echo "FAILED: $*"; failed=1; }

status=0
out=$(env -u LD_LIBRARY_PATH "$program" --gtest_list_tests 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "$(basename "$program") does not run on the test build (exit $status): $(head -3 <<<"$out")"

status=0
out=$(LD_LIBRARY_PATH=$libdir "$program" --gtest_list_tests 2>&1) || status=$?
[[ $status -ne 0 ]] || fail "$(basename "$program") ran on the shipped $libdir/libvexbase.so.0"
want="$libdir/libvexbase.so.0: version \`VEXBASE_TEST_BUILD' not found (required by $program)"
grep -qF "$want" <<<"$out" || fail "$(basename "$program") on the shipped library said, instead of \"$want\": $(head -3 <<<"$out")"

[[ $failed -eq 0 ]] && echo "ok: $(basename "$program") stops at load on the shipped library: $(head -1 <<<"$out")"
exit "$failed"
