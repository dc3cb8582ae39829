# The whole tool under valgrind's memcheck with a plan start and end posted:
# no invalid access, no definite or indirect leak, and no platform object
# left alive at exit. The count of live objects comes from the test build of
# the platform (test-lib/, VEXBASE_REPORT_LIVE_OBJECTS=1 makes it say how
# many; the library that ships has no such report): the run is on a copy of
# the tree's layout with that library in place of the shipped one.
command -v valgrind >/dev/null || fail "valgrind is not installed (scripts/setup.sh installs it)"
[[ -f "$build/test-lib/libvexbase.so" ]] || fail "no test build of the platform in $build/test-lib"

mkdir -p "$tmp/tree/bin" "$tmp/tree/$VX_LIBDIR"
cp "$bin/plan-observer" "$tmp/tree/bin/"
cp -a "$libdir/." "$tmp/tree/$VX_LIBDIR/"
rm -f "$tmp/tree/$VX_LIBDIR"/libvexbase.so*
cp -a "$build/test-lib"/libvexbase.so* "$tmp/tree/$VX_LIBDIR/"

start_bus bus
export VEXBASE_REPORT_LIVE_OBJECTS=1
TOOL_PROGRAM=$tmp/tree/bin/plan-observer \
  TOOL_PREFIX="valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
--error-exitcode=99 --suppressions=$e2e/valgrind.supp --log-file=$tmp/valgrind.log" start_tool tool

# valgrind starts slowly.
wait_ready tool 60
post start --client A --client B --entity X --entity Y
wait_line tool "New Sync Plan Started" 1 20
wait_line tool "    Y" 1 10
post end
wait_line tool "Sync Plan Ended" 1 20
wait_tool tool 60
rc=$(cat "$tmp/tool.rc")
if [[ "$rc" != 0 ]]; then
  tail -n 60 "$tmp/valgrind.log" >&2
  fail "the run under valgrind exited $rc (99: memcheck found errors)"
fi
grep -q 'ERROR SUMMARY: 0 errors' "$tmp/valgrind.log" || { cat "$tmp/valgrind.log" >&2; fail "memcheck errors"; }
grep -q -E 'definitely lost: 0 bytes|All heap blocks were freed' "$tmp/valgrind.log" ||
  { cat "$tmp/valgrind.log" >&2; fail "memory definitely lost"; }
live=$(sed -n 's/^vexbase: \([0-9-]*\) live objects at exit$/\1/p' "$tmp/tool.err")
[[ -n "$live" ]] || fail "no live-object report at exit"
[[ "$live" == 0 ]] || fail "$live platform objects alive at exit"
[[ $(count_lines tool "     B") -ge 1 ]] || fail "the plan was not reported in full"
echo "ok: memcheck clean, 0 live objects at exit ($(elapsed tool)s)"
