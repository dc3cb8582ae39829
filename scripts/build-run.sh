# build-run.sh: what run.sh and demo.sh stand on, sourced by them with the
# caller's name as $1 (for its messages) once $root is set. Installs the run
# package set when anything of it is missing, then builds build-run/: the
# tool, its module, libCorvane.so and corvane-post, with no tests or
# benches. Each step is one line on standard error; the package step's own
# lines go to build-run/setup.log and are shown whole when it fails, the
# build's to build-run/build.log and their last lines when it fails, so
# that standard error carries the tool's console log alone. Then gives the
# caller:
#   start_private_bus   a private session bus (scripts/private-bus.sh) in
#                       a folder of its own, its address exported
#   run_in_background VAR COMMAND...
#                       COMMAND in the background, its pid in VAR
#   run_tool ARG...     the tool with ARGs, waited for; returns its status
# and on every way out (Ctrl-C, kill, the end) stops what it started and
# removes the bus's folder.
set -euo pipefail
name=$1
bin=$root/build-run/bin
mkdir -p "$root/build-run"
missing=$("$root/scripts/setup.sh" --missing run)
if [[ -n "$missing" ]]; then
  # sudo asks for a password on the terminal, not on standard error.
  echo "$name: installing the Debian packages it lacks: $missing (their lines go to build-run/setup.log)" >&2
  if ! "$root/scripts/setup.sh" run >"$root/build-run/setup.log" 2>&1; then
    echo "$name: the installation failed; its whole log (build-run/setup.log):" >&2
    cat "$root/build-run/setup.log" >&2
    exit 1
  fi
fi
if [[ ! -f "$root/build-run/build.ninja" ]]; then
  echo "$name: building build-run/ for the first time (its lines go to build-run/build.log)" >&2
fi
if ! "$root/scripts/build.sh" "$root/build-run" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=OFF -DVX_BENCH=OFF \
  >"$root/build-run/build.log" 2>&1; then
  echo "$name: the build failed; its last lines (all of them in build-run/build.log):" >&2
  tail -n 40 "$root/build-run/build.log" >&2
  exit 1
fi

bus_folder=
bus_pid=
background=()
stop_everything() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n "$bus_pid" ]]; then "$root/scripts/private-bus.sh" stop "$bus_pid" || true; fi
  if [[ -n "$bus_folder" ]]; then rm -rf "$bus_folder"; fi
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start_private_bus() {
  local started
  bus_folder=$(mktemp -d "${TMPDIR:-/tmp}/plan-observer-bus.XXXXXX")
  started=$("$root/scripts/private-bus.sh" start "$bus_folder/bus") || exit 1
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid <<<"$started"
  export DBUS_SESSION_BUS_ADDRESS
}

run_in_background() {
  local variable=$1
  shift
  "$@" &
  background+=($!)
  printf -v "$variable" '%s' "$!"
}

# Waited for rather than run in the foreground, so that a signal to the
# script is handled at once: the tool is stopped with it and the bus goes.
run_tool() {
  local tool
  run_in_background tool "$bin/plan-observer" "$@"
  wait "$tool"
}
