#!/usr/bin/env bash
# check-completion.sh FILE [COMMAND]: the bash completion in FILE, sourced
# as bash sources it, offers for each command line of COMMAND's table below
# (the cursor at its end) exactly the words of its row, and is bound to
# COMMAND (plan-observer unless named: plan-observer or corvane-post).
set -euo pipefail
file=${1:?usage: check-completion.sh FILE [COMMAND]}
command=${2:-plan-observer}
function=_${command//-/_}
[[ -f $file ]] || { echo "check-completion: no file $file" >&2; exit 1; }
# shellcheck source=/dev/null
source "$file"
[[ $(complete -p "$command" 2>/dev/null) == "complete -F $function $command" ]] ||
  { echo "check-completion: $file does not bind $function to $command" >&2; exit 1; }

# command line (words split by bash's rules for completion: '=' is a word
# of its own) | the words offered, in order
case $command in
  plan-observer)
    rows=(
      "plan-observer --|--follow --json --plans --help --version"
      "plan-observer |"
      "plan-observer --f|--follow"
      "plan-observer --plans |"
      "plan-observer --plans = |"
      "plan-observer --plans 3 --|--follow --json --help --version"
      "plan-observer --plans = 3 --j|--json"
      "plan-observer --follow --json --|--plans --help --version"
      "plan-observer --help --|"
      "plan-observer -- --|"
      "plan-observer x --j|--json"
    )
    ;;
  corvane-post)
    rows=(
      "corvane-post |start end state"
      "corvane-post s|start state"
      "corvane-post --|--no-object --count --help --version"
      "corvane-post start --|--client --entity --no-object --count"
      "corvane-post start --client A --client B --|--client --entity --no-object --count"
      "corvane-post start --client = A --c|--client --count"
      "corvane-post start --count 3 --|--client --entity --no-object"
      "corvane-post start --count = 3 --no-object --|--client --entity"
      "corvane-post start --client |"
      "corvane-post start --entity = |"
      "corvane-post start |"
      "corvane-post end --|--no-object --count"
      "corvane-post --count 2 end --|--no-object"
      "corvane-post state |"
      "corvane-post state start --|--no-object --count"
      "corvane-post state CorvPlanPushing |"
      "corvane-post --count |"
      "corvane-post --help |"
      "corvane-post end --version --|"
    )
    ;;
  *) echo "check-completion: no table for $command" >&2; exit 2 ;;
esac
failed=0
for row in "${rows[@]}"; do
  line=${row%%|*} want=${row#*|}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  "$function"
  got=${COMPREPLY[*]}
  if [[ "$got" != "$want" ]]; then
    echo "check-completion: '$line' offers '$got', expected '$want'" >&2
    failed=1
  fi
done
((failed == 0)) && echo "ok: the completion of $command offers what each command line of the table wants"
exit "$failed"
