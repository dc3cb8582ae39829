# Sourced by the scripts that read a console log (e2e/lib.sh,
# scripts/package-test.sh): what each of its lines starts with.
#
# console_prefix [PROGRAM [IDS]]: the extended regular expression, without
# anchors, of a line's prefix, "2026-12-22 15:48:11.123 plan-observer[4242:4243] "
# (local date and time to the millisecond, program name, process and thread
# id, one space). PROGRAM and IDS ("PID:TID") are patterns too: any program,
# any ids when left out.
console_prefix() {
  printf '%s' "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ${1:-[^ ]+}\\[${2:-[0-9]+:[0-9]+}\\] "
}
