# The tool's preference file (plan-observer.json, read at start-up for the
# heap setting) in every bad state at once, one tool run each, in parallel:
#   directory  a folder in place of the file
#   fifo       a FIFO with no writer (a blocking open would hang the tool)
#   huge       3 MB of valid JSON, above the reader's size limit
#   deep       a 1 MB file of nesting 500000 deep, just within the limit
#   broken     JSON cut short, and binary garbage in the program's domain
#   unreadable mode 000 (root reads it anyway; nobody else may)
#   off        a valid file that turns the heap setting off
# Each run behaves as with no file: no crash, no hang, three dots, exit 0
# about 12 s after it is ready (READY=1, once its match is in place): timed
# from there, so that a start-up slowed by the machine's load or by a
# sanitizer's cost for the deep file leaves the window as it is. The
# start-up itself is bounded by the wait for the run's end.

start_bus bus
prefs_file() { mkdir -p "$tmp/$1/vexbase/preferences"; echo "$tmp/$1/vexbase/preferences/plan-observer.json"; }

mkdir -p "$(prefs_file directory)"
mkfifo "$(prefs_file fifo)"
{
  printf '{"EnableTerminationOnHeapCorruption": true, "pad": ['
  head -c 3000000 /dev/zero | tr '\0' '1' | sed 's/1/1,/g'
  printf '1]}'
} >"$(prefs_file huge)"
{
  printf '{"a": '
  head -c 500000 /dev/zero | tr '\0' '['
  head -c 500000 /dev/zero | tr '\0' ']'
  printf '}'
} >"$(prefs_file deep)"
printf '{"EnableTerminationOnHeapCorruption": ' >"$(prefs_file broken)"
head -c 4096 /dev/urandom >"$(dirname "$(prefs_file broken)")/plan-observer.json.tmp"
mv "$(dirname "$(prefs_file broken)")/plan-observer.json.tmp" "$(prefs_file garbage)"
printf '{"EnableTerminationOnHeapCorruption": false}' >"$(prefs_file unreadable)"
chmod 000 "$(prefs_file unreadable)"
printf '{"EnableTerminationOnHeapCorruption": "No", "ShouldLog": "debug"}' >"$(prefs_file off)"

names=(directory fifo huge deep broken garbage unreadable off)
for name in "${names[@]}"; do
  XDG_CONFIG_HOME=$tmp/$name start_tool "$name"
done
for name in "${names[@]}"; do wait_tool "$name" 60; done
for name in "${names[@]}"; do
  expect_clean_exit "$name" 0 0 60
  expect_ended "$name" ready 11 16
  dots=$(dots "$name")
  [[ "$dots" == 3 ]] || fail "$name: $dots dots, expected 3"
  expect_cpu_below "$name" 0.3
done
ready=$(awk -v a="$(cat "$tmp/deep.started")" -v b="$(ready_at deep)" 'BEGIN { printf "%.1f", b - a }')
echo "ok: bad preference files (${names[*]}); deep: ready ${ready}s after its spawn," \
  "ended $(ended_after deep "$(ready_at deep)")s after that"
