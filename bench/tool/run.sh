#!/usr/bin/env bash
# Every benchmark of the project on one built tree, summed up in one table:
# figure | ours | reference | ratio | goal | met?. Each ratio comes from one
# run in which the tool and its reference ran side by side, so it holds on a
# noisy machine.
#
#   bench/tool/run.sh [BUILD_DIR]
#
# Knobs (environment): N=50000 REPS=5 (drain, bench/observer), LIVE_N=20000,
# LAT_N=1000 SPACING_US=2000, START_REPS=30, IDLE_S=12, IDLE_REPS=5, BIG="1000 100000",
# NOTIF_N=100000 (bench/notifications), SOAK_PLANS=1000000 (bench/observer/soak.sh),
# SKIP="..." (sections to leave out: text wide drain notifications soak live
# latency startup idle), WIDE="60000 100000".
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
N=${N:-50000}
REPS=${REPS:-5}
LIVE_N=${LIVE_N:-20000}
LAT_N=${LAT_N:-1000}
SPACING_US=${SPACING_US:-2000}
START_REPS=${START_REPS:-30}
IDLE_S=${IDLE_S:-12}
IDLE_REPS=${IDLE_REPS:-5}
BIG=${BIG:-"1000 100000"}
NOTIF_N=${NOTIF_N:-100000}
SKIP=${SKIP:-}

probe=$build/bench/tool/tool-probe
bench_require "$probe" "$build/bench/tool/tool-min-subscriber" "$build/bench/tool/tool-cxx-subscriber" "$build/bin/plan-observer" "$build/bin/corvane-post" \
  "$build/bench/observer/observer-ref-subscriber" "$build/bench/text/text-bench" dbus-daemon dbus-monitor awk

work=$(mktemp -d /tmp/tool-bench.XXXXXX)
bus_pid=
cleanup() {
  bench_stop_bus
  rm -rf "$work"
}
trap cleanup EXIT

skipped() { [[ " $SKIP " == *" $1 "* ]]; }
say() { echo "bench: $*" >&2; }

# Rows of the table: NAME|OURS|REFERENCE|UNIT|GOAL; GOAL is "" (figure only),
# ">=R" / "<=R" on the ratio ours/reference, "abs<=V" / "abs==V" on ours.
rows=$work/rows
: >"$rows"
row() { printf '%s|%s|%s|%s|%s\n' "$1" "${2:-}" "${3:-}" "${4:-}" "${5:-}" >>"$rows"; }
key() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }

# bc is not part of a minimal system; the other areas' drivers use it only
# for plain arithmetic, which awk does as well.
if ! command -v bc >/dev/null; then
  mkdir -p "$work/shim"
  cat >"$work/shim/bc" <<'SHIM'
#!/usr/bin/env bash
while read -r expr; do awk "BEGIN { printf \"%.6f\\n\", $expr }"; done
SHIM
  chmod +x "$work/shim/bc"
  export PATH=$work/shim:$PATH
fi

# --- console log lines against a bare write(2) of the same line -------------
if ! skipped text; then
  say "text: VxLog against write(2)"
  "$build/bench/text/text-bench" --benchmark_filter='BM_VxLogObject|BM_BareWriteOfTheSameLine' \
    --benchmark_color=false --benchmark_min_time=0.5 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' >"$work/text.out"
  log_ns=$(awk '$1 == "BM_VxLogObject" { print $2 }' "$work/text.out")
  write_ns=$(awk '$1 == "BM_BareWriteOfTheSameLine" { print $2 }' "$work/text.out")
  row "console log lines/s (VxLog vs bare write)" "$(awk "BEGIN { print 1e9 / $log_ns }")" \
    "$(awk "BEGIN { print 1e9 / $write_ns }")" "lines/s" ">=0.5"
fi

# --- a wide plan start decoded and handled in-process ------------------------
if ! skipped wide && [[ -x $build/bench/observer/observer-wide-plan-bench ]]; then
  say "wide: plan starts with 100,000 user-info keys and with 100,000 clients, decoded and handled"
  "$build/bench/observer/observer-wide-plan-bench" \
    --benchmark_filter='BM_DecodeAndHandle(WideUserInfo|ManyClients)/100000$' \
    --benchmark_color=false --benchmark_min_time=0.5 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' >"$work/wide.out"
  wide_ms() { awk -v b="$1" '$1 == b && $3 == "ms" { print $2; exit }' "$work/wide.out"; }
  row "wide plan start, 100,000 user-info keys: decode and handle" \
    "$(wide_ms BM_DecodeAndHandleWideUserInfo/100000)" "" "ms" "abs<=100"
  row "wide plan start, 100,000 clients: decode and handle" "$(wide_ms BM_DecodeAndHandleManyClients/100000)" "" \
    "ms" ""
fi

# --- drain mode and the big plan: bench/observer's driver -------------------
if ! skipped drain; then
  say "drain: $REPS x $N plan starts and ends through bench/observer/run.sh; big plans $BIG"
  N=$N REPS=$REPS BIG=$BIG WIDE=${WIDE:-"60000 100000"} \
    "$root/bench/observer/run.sh" "$build" >"$work/drain.out" 2>"$work/drain.err" ||
    say "bench/observer/run.sh failed: $(tail -3 "$work/drain.err")"
  # The repetition whose observer/reference ratio is the median, and its rates.
  for kind in start end; do
    pick=$(awk -v kind="$kind" '
      $1 ~ "^" kind "[0-9]+$" && $8 == "notif/s" { rate[$1, $2] = $7; runs[$1] = 1 }
      END {
        n = 0
        for (r in runs) if ((r, "observer") in rate && (r, "reference") in rate) {
          ratio[++n] = rate[r, "observer"] / rate[r, "reference"]; name[n] = r
        }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (ratio[j] < ratio[i]) {
          t = ratio[i]; ratio[i] = ratio[j]; ratio[j] = t; t = name[i]; name[i] = name[j]; name[j] = t
        }
        if (n > 0) print name[int((n + 1) / 2)]
      }' "$work/drain.out")
    rate() { awk -v r="$pick" -v c="$1" '$1 == r && $2 == c && $8 == "notif/s" { print $7 }' "$work/drain.out"; }
    label=$([[ $kind == start ]] && echo "plan starts" || echo "plan ends")
    if [[ -n $pick ]]; then
      row "drain: $label/s vs seven-write sd-bus subscriber" "$(rate observer)" "$(rate reference)" "/s" \
        "$([[ $kind == start ]] && echo ">=1.0")"
      row "drain: $label/s vs dbus-monitor" "$(rate observer)" "$(rate dbus-monitor)" "/s" \
        "$([[ $kind == start ]] && echo ">=1.8")"
      row "drain: $label/s vs minimal sd-bus (bus capacity)" "$(rate observer)" "$(rate minimal)" "/s" ""
      # --json: the same console lines, and a JSON event per notification
      # on standard output.
      row "drain --json: $label/s vs seven-write sd-bus subscriber" "$(rate observer-json)" "$(rate reference)" "/s" \
        "$([[ $kind == start ]] && echo ">=1.0")"
      row "drain --json: $label/s vs dbus-monitor" "$(rate observer-json)" "$(rate dbus-monitor)" "/s" ""
      row "drain --json: $label/s vs the console path (no --json)" "$(rate observer-json)" "$(rate observer)" "/s" \
        "$([[ $kind == start ]] && echo ">=1.0")"
    else
      row "drain: $label/s" "n/a" "" "" ""
    fi
  done
  for k in ${WIDE:-60000 100000}; do
    row "plan start with $k user-info keys: next plan reported after" \
      "$(awk -v k="$k" '$1 == "wide" && $2 == k && $3 == "keys" { print $4 }' "$work/drain.out")" "" "ms" "abs<=1000"
  done
  lost=$(grep -c "observer .*did not see all" "$work/drain.out" || true)
  lost_ref=$(grep -c "reference .*did not see all" "$work/drain.out" || true)
  row "drain: runs where the tool missed notifications" "$lost" "$lost_ref" "runs" "abs==0"
  row "drain --json: runs where the tool missed notifications" \
    "$(grep -c "observer-json .*did not see all" "$work/drain.out" || true)" "$lost_ref" "runs" "abs==0"
  # One plan start with K clients.
  big() { awk -v k="$1" -v f="$2" '$1 == "big" && $2 == k && $3 == "clients" { print $f }' "$work/drain.out"; }
  small=${BIG%% *}
  large=${BIG##* }
  if [[ -n $(big "$large" 4) ]]; then
    row "big plan, $large clients: time" "$(big "$large" 4)" "" "ms" ""
    row "big plan, $large clients: peak RSS" "$(big "$large" 10)" "" "kB" ""
    if [[ -n $(big "$small" 4) && $small != "$large" ]]; then
      row "big plan: time per client, $large vs $small clients" \
        "$(awk "BEGIN { print $(big "$large" 4) / $large * 1000 }")" \
        "$(awk "BEGIN { t = $(big "$small" 4); if (t < 1) t = 1; print t / $small * 1000 }")" "us" "<=1.5"
      grow() { big "$1" 12 | tr -d '(+'; }
      row "big plan: RSS growth per client, $large vs $small" \
        "$(awk "BEGIN { print $(grow "$large") / $large * 1000 }")" \
        "$(awk "BEGIN { g = $(grow "$small"); if (g < 4) g = 4; print g / $small * 1000 }")" "B" ""
    fi
  else
    row "big plan, $large clients" "n/a" "" "" ""
  fi
fi

# --- the platform's centre and run loop alone: bench/notifications ---------
if ! skipped notifications && [[ -x $root/bench/notifications/run.sh && -x $build/bench/notifications/notifications-observer ]]; then
  say "notifications: bench/notifications/run.sh, N=$NOTIF_N"
  N=$NOTIF_N "$root/bench/notifications/run.sh" "$build" >"$work/notif.out" 2>"$work/notif.err" ||
    say "bench/notifications/run.sh failed: $(tail -3 "$work/notif.err")"
  centre=$(awk '/platform centre \+ run loop/ && /\/s/ { sub("/s", "", $6); print $6; exit }' "$work/notif.out")
  sdbus=$(awk '/minimal sd-bus subscriber/ && /\/s/ { sub("/s", "", $4); print $4; exit }' "$work/notif.out")
  monitor=$(awk '$1 == "dbus-monitor" && /\/s/ { sub("/s", "", $2); print $2; exit }' "$work/notif.out")
  [[ -n $centre ]] && row "centre alone, drain: notifications/s vs minimal sd-bus" "$centre" "$sdbus" "/s" ""
  [[ -n $centre ]] && row "centre alone, drain: notifications/s vs dbus-monitor" "$centre" "$monitor" "/s" ""
  lat() { awk -v what="$1" -v f="$2" 'index($0, what) && /latency ms/ { for (i = 1; i <= NF; i++) if ($i == f) { print $(i + 1) * 1000; exit } }' "$work/notif.out"; }
  [[ -n $(lat "platform centre" p99) ]] &&
    row "centre alone, latency p99 vs minimal sd-bus" "$(lat "platform centre" p99)" "$(lat "minimal sd-bus" p99)" "us" ""
fi

# --- a --follow --json soak: a million plans in a row, memory flat ----------
if ! skipped soak && [[ -x $build/bench/observer/observer-soak-post ]]; then
  say "soak: ${SOAK_PLANS:-1000000} plans through plan-observer --follow --json (bench/observer/soak.sh)"
  PLANS=${SOAK_PLANS:-1000000} WARM=$((${SOAK_PLANS:-1000000} / 10)) "$root/bench/observer/soak.sh" "$build" >"$work/soak.out" 2>"$work/soak.err" ||
    say "bench/observer/soak.sh failed: $(tail -3 "$work/soak.err")"
  f=$work/soak.out
  row "soak --follow --json, $(key "$f" soak.plans) plans: RSS after the first tenth, then at the end" \
    "$(key "$f" soak.rss_end_kb)" "$(key "$f" soak.rss_after_warm_kb)" "kB" ""
  row "soak: RSS growth over the run" "$(key "$f" soak.growth_pct)" "" "%" "abs<=1"
  row "soak: plans/s (start and end each)" \
    "$(awk -v n="$(key "$f" soak.plans)" -v s="$(key "$f" soak.seconds)" 'BEGIN { if (s > 0) printf "%.0f", n / s }')" \
    "" "/s" ""
  row "soak: exit status after SIGTERM" "$(key "$f" soak.exit_status)" "" "" "abs==0"
fi

# --- the whole tool on a private bus of our own ------------------------------
bench_start_bus "$work"

if ! skipped live; then
  say "live: corvane-post --count $LIVE_N while every consumer runs"
  "$probe" live "$build" "$LIVE_N" >"$work/live.out"
  f=$work/live.out
  row "live: plan starts/s vs seven-write sd-bus subscriber" "$(key "$f" live.observer.per_s)" \
    "$(key "$f" live.reference.per_s)" "/s" ""
  row "live: plan starts/s vs dbus-monitor" "$(key "$f" live.observer.per_s)" "$(key "$f" live.dbus-monitor.per_s)" "/s" ""
  row "live: poster's rate (corvane-post --count)" "$(key "$f" live.poster.per_s)" "" "/s" ""
  row "live: notifications lost (vs minimal sd-bus)" "$(key "$f" live.observer.lost)" \
    "$(key "$f" live.minimal.lost)" "" "abs==0"
fi

if ! skipped latency; then
  say "latency: $LAT_N plan starts, one every $SPACING_US us"
  "$probe" latency "$build" "$LAT_N" "$SPACING_US" >"$work/latency.out"
  f=$work/latency.out
  row "latency post -> console line, median (vs sd-bus subscriber)" "$(key "$f" latency.observer.p50_us)" \
    "$(key "$f" latency.reference.p50_us)" "us" ""
  row "latency post -> console line, p99 (vs sd-bus subscriber)" "$(key "$f" latency.observer.p99_us)" \
    "$(key "$f" latency.reference.p99_us)" "us" "abs<=1000"
  row "latency post -> printed signal, p99 dbus-monitor" "$(key "$f" latency.observer.p99_us)" \
    "$(key "$f" latency.dbus-monitor.p99_us)" "us" ""
  row "latency: posts not seen within 1 s" "$(key "$f" latency.observer.missed)" \
    "$(key "$f" latency.reference.missed)" "" "abs==0"
fi

if ! skipped startup; then
  say "start-up: $START_REPS starts each of the tool, a plain C++ sd-bus program and dbus-monitor"
  "$probe" startup "$build" "$START_REPS" >"$work/startup.out"
  f=$work/startup.out
  row "start-up: exec -> first dot (vs C++ sd-bus subscriber)" "$(key "$f" startup.observer.first_dot_us)" \
    "$(key "$f" startup.cxx.first_dot_us)" "us" ""
  row "start-up: exec -> first delivered notification (vs C++ sd-bus subscriber)" \
    "$(key "$f" startup.observer.first_line_us)" "$(key "$f" startup.cxx.first_line_us)" "us" "<=1.10"
  row "start-up: exec -> first delivered notification (vs dbus-monitor)" "$(key "$f" startup.observer.first_line_us)" \
    "$(key "$f" startup.dbus-monitor.first_line_us)" "us" "<=1.15"
  row "start-up: peak RSS (VmHWM) vs C++ sd-bus subscriber" "$(key "$f" startup.observer.peak_rss_kb)" \
    "$(key "$f" startup.cxx.peak_rss_kb)" "kB" "<=1.10"
  row "start-up: peak RSS (VmHWM) vs dbus-monitor" "$(key "$f" startup.observer.peak_rss_kb)" \
    "$(key "$f" startup.dbus-monitor.peak_rss_kb)" "kB" "<=1.65"
fi

if ! skipped idle; then
  say "idle: $IDLE_REPS whole runs with no plan (about 12 s each) of the tool and a plain C++ sd-bus program, beside sleep and dbus-monitor"
  # CPU time of a 12 s run is a few milliseconds, so one run is noisy: the
  # figures are those of the run with the median CPU ratio.
  for ((i = 1; i <= IDLE_REPS; i++)); do
    "$probe" idle "$build" "$IDLE_S" >"$work/idle.$i.out"
  done
  f=$(for ((i = 1; i <= IDLE_REPS; i++)); do
        awk -v f="$work/idle.$i.out" '$1 == "idle.observer.cpu_ms" { o = $2 } $1 == "idle.dbus-monitor.cpu_ms" { m = $2 }
          END { if (m > 0) print o / m, f }' "$work/idle.$i.out"
      done | sort -n | awk '{ l[NR] = $2 } END { print l[int((NR + 1) / 2)] }')
  row "idle run ($(key "$f" idle.observer.wall_ms | awk '{ printf "%.1f", $1 / 1000 }') s): CPU vs dbus-monitor" \
    "$(key "$f" idle.observer.cpu_ms)" "$(key "$f" idle.dbus-monitor.cpu_ms)" "ms" "<=1.25"
  row "idle run: CPU vs sleep $IDLE_S" "$(key "$f" idle.observer.cpu_ms)" "$(key "$f" idle.sleep.cpu_ms)" "ms" ""
  row "idle run: wake-ups (context switches) vs dbus-monitor" "$(key "$f" idle.observer.wakeups)" \
    "$(key "$f" idle.dbus-monitor.wakeups)" "" ""
  row "idle run: wake-ups vs sleep $IDLE_S" "$(key "$f" idle.observer.wakeups)" "$(key "$f" idle.sleep.wakeups)" "" ""
  row "idle run: peak RSS vs dbus-monitor" "$(key "$f" idle.observer.peak_rss_kb)" \
    "$(key "$f" idle.dbus-monitor.peak_rss_kb)" "kB" ""
  row "idle run: CPU vs C++ sd-bus subscriber" "$(key "$f" idle.observer.cpu_ms)" "$(key "$f" idle.cxx.cpu_ms)" "ms" ""
  row "idle run: peak RSS vs C++ sd-bus subscriber" "$(key "$f" idle.observer.peak_rss_kb)" \
    "$(key "$f" idle.cxx.peak_rss_kb)" "kB" ""
  # Instructions are the same from run to run (valgrind counts them, whatever
  # else the machine does): the whole idle run of each, side by side.
  if command -v valgrind >/dev/null; then
    say "idle: instructions of a whole run under callgrind, the tool and dbus-monitor"
    count_instructions() {  # OUT PROGRAM...: user-space instructions of the run
      local out=$1
      shift
      valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.err" || true
      awk '/^summary:|^totals:/ { print $2; exit }' "$out"
    }
    count_instructions "$work/cg.tool" "$build/bin/plan-observer" >"$work/cg.tool.n" &
    tool_count=$!
    timeout --signal=INT "$((IDLE_S + 1))" valgrind --tool=callgrind --callgrind-out-file="$work/cg.mon" \
      dbus-monitor --session "type='signal',interface='org.vexbase.DistributedNotificationCenter'" \
      >/dev/null 2>"$work/cg.mon.err" || true
    wait "$tool_count" || true
    row "idle run: instructions (callgrind) vs dbus-monitor" "$(cat "$work/cg.tool.n")" \
      "$(awk '/^summary:|^totals:/ { print $2; exit }' "$work/cg.mon")" "" "<=1.25"
  fi
fi

# --- the table ---------------------------------------------------------------
echo
echo "plan-observer benchmarks ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, build $build)"
awk -F'|' '
  function num(x) { return x ~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/ }
  function show(x) {
    if (!num(x)) return x == "" ? "-" : x
    if (x == int(x)) return sprintf("%d", x)
    if (x + 0 >= 100) return sprintf("%.0f", x)
    if (x + 0 >= 10) return sprintf("%.1f", x)
    return sprintf("%.2f", x)
  }
  {
    name = $1; ours = $2; ref = $3; unit = $4; goal = $5
    ratio = (num(ours) && num(ref) && ref + 0 != 0) ? ours / ref : ""
    met = "-"
    if (goal ~ /^>=/) { g = substr(goal, 3) + 0; met = ratio == "" ? "n/a" : (ratio >= g ? "yes" : "NO"); goal = ">= " g "x" }
    else if (goal ~ /^<=/) { g = substr(goal, 3) + 0; met = ratio == "" ? "n/a" : (ratio <= g ? "yes" : "NO"); goal = "<= " g "x" }
    else if (goal ~ /^abs<=/) { g = substr(goal, 6) + 0; met = !num(ours) ? "n/a" : (ours + 0 <= g ? "yes" : "NO"); goal = "<= " g " " unit }
    else if (goal ~ /^abs==/) { g = substr(goal, 6) + 0; met = !num(ours) ? "n/a" : (ours + 0 == g ? "yes" : "NO"); goal = "= " g }
    n++
    col[n, 1] = name; col[n, 2] = show(ours) (unit != "" && num(ours) ? " " unit : "")
    col[n, 3] = show(ref) (unit != "" && num(ref) ? " " unit : ""); col[n, 4] = ratio == "" ? "-" : sprintf("%.2fx", ratio)
    col[n, 5] = goal == "" ? "-" : goal; col[n, 6] = met
    for (c = 1; c <= 6; c++) if (length(col[n, c]) > w[c]) w[c] = length(col[n, c])
  }
  END {
    split("figure|ours|reference|ratio|goal|met?", head, "|")
    for (c = 1; c <= 6; c++) if (length(head[c]) > w[c]) w[c] = length(head[c])
    line = ""; sep = ""
    for (c = 1; c <= 6; c++) {
      line = line sprintf(c == 1 ? "%-*s" : " | %*s", w[c], head[c])
      sep = sep (c == 1 ? "" : "-|-") sprintf("%*s", w[c], "")
    }
    gsub(/ /, "-", sep); print line; print sep
    for (i = 1; i <= n; i++) {
      line = ""
      for (c = 1; c <= 6; c++) line = line sprintf(c == 1 ? "%-*s" : " | %*s", w[c], col[i, c])
      print line
    }
  }' "$rows"
cat <<'LEGEND'
ratio = ours / reference, from one run with both side by side; a goal in "x" is on the ratio,
a goal with a unit on ours. drain: consumers stopped while N plan notifications queue, then
continued together (the repetition with the median ratio); live: the same flood with every
consumer running; reference subscribers are plain sd-bus programs (bench/observer); the C++
sd-bus subscriber (bench/tool/CxxSubscriber.cpp) does the tool's job on the shared C++ runtime
and libsystemd: its lines, dots and idle stop, without the platform.
LEGEND
