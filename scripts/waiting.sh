# Sourced by the scripts that wait for something to happen (e2e/lib.sh,
# scripts/service-test.sh): the clock and the polling wait they share.

# now: the wall clock in seconds, with nanoseconds (date +%s.%N).
now() { date +%s.%N; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# past SECONDS, its last try's outcome.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
