#!/usr/bin/env bash
# exports.sh LIBVEXBASE LIBCORVANE MODULE: the dynamic symbols that the
# objects that ship define are their API alone. The tool's module defines
# exactly main, TQNoteListener and PlanObserverHost, libCorvane.so exactly
# its three values, and libvexbase.so what its public headers declare: no
# test seam (the fault switch, the clock and retain hooks, arrivals as if
# from the bus) and no internal of the platform, all of it of the API's one
# version; nor does it hold the test build's live-object report.
set -euo pipefail
vexbase=$1 corvane=$2 module=$3
failed=0

defined() { nm -D --defined-only "$1" | awk '{ print $NF }' | grep -v "^__odr_asan\." | sort; }
fail() { echo "FAILED: $*"; failed=1; }

expect_exactly() {  # FILE SYMBOL...
  local file=$1
  shift
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(defined "$file")
  [[ "$got" == "$want" ]] || fail "$(basename "$file") defines $(echo $got) instead of $(echo $want)"
}

expect_exactly "$module" main TQNoteListener PlanObserverHost
expect_exactly "$corvane" CorvPlanChangedNotification CorvPlanEndedObject CorvPlanPullingObject

exports=$(nm -D --defined-only -C "$vexbase" | cut -d' ' -f3- | grep -v "^__odr_asan\.")
[[ -n "$exports" ]] || fail "$(basename "$vexbase") defines no symbol"
# Its API carries one version, VEXBASE_0 (whose own symbol the loader
# needs), and nothing else: a test build's version would be a test seam.
unversioned=$(grep -v -e '@@VEXBASE_0$' -e '^VEXBASE_0$' <<<"$exports" || true)
[[ -z "$unversioned" ]] || fail "$(basename "$vexbase") exports symbols not of version VEXBASE_0: $(echo "$unversioned" | head -20 | tr '\n' ';')"
exports=$(grep -v '^VEXBASE_0$' <<<"$exports" | sed 's/@@VEXBASE_0$//')
# The seams of the test build, by name.
seams=$(grep -E 'vx::faults::|installClock|vx::trace::|ThreadCentre::enqueue|arriveFromBus' <<<"$exports" || true)
[[ -z "$seams" ]] || fail "$(basename "$vexbase") exports test seams: $(echo $seams)"
# The platform's own namespaces that no public header opens.
internals=$(grep -E '(^|[^A-Za-z_])vx::(notify|unicode|escape|log|text|prefs|murrin|win32|system|fd)::' <<<"$exports" || true)
[[ -z "$internals" ]] || fail "$(basename "$vexbase") exports internals: $(echo $internals | head -c 2000)"
# Everything it exports is named in a public header (classes, functions and
# data of the platform, their vtables and type information).
strays=$(grep -vE '^(typeinfo for |typeinfo name for |vtable for |VTT for |non-virtual thunk to |virtual thunk to )?(Vx|Kv|__Kv|kKv|murrin_|vx::(selector|selectorName|liveObjectCount|raise|autoreleaseObject|endProgressLine|writeProgressMark|AutoreleasePoolScope|RefTraits)\b|(GetCommandLineW|CommandLineToArgvW|LocalFree|GetProcessHeap|HeapSetInformation|LoadLibraryA|FreeLibrary|GetModuleHandleA|GetModuleFileNameA|GetProcAddress|GetLastError|SetLastError|wcslen16|GetCurrentProcessId|GetSystemTime)\(|_KvGetProgname)' <<<"$exports" || true)
[[ -z "$strays" ]] || fail "$(basename "$vexbase") exports what no public header declares: $(echo "$strays" | head -20 | tr '\n' ';')"

# The test build's aids are not in what ships, not even as text.
if grep -q -a -F VEXBASE_REPORT_LIVE_OBJECTS "$vexbase"; then
  fail "$(basename "$vexbase") holds the live-object report of the test build"
fi

[[ $failed -eq 0 ]] && echo "ok: $(basename "$module") $(defined "$module" | wc -l), $(basename "$corvane") $(defined "$corvane" | wc -l), $(basename "$vexbase") $(wc -l <<<"$exports") symbols"
exit "$failed"
