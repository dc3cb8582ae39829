#!/usr/bin/env bash
# check-completion.sh FILE: the bash completion in FILE, sourced as bash
# sources it, offers for each command line of the table below (the cursor
# at its end) exactly the words of its row, and is bound to plan-observer.
set -euo pipefail
file=${1:?usage: check-completion.sh FILE}
[[ -f $file ]] || { echo "check-completion: no file $file" >&2; exit 1; }
# shellcheck source=/dev/null
source "$file"
[[ $(complete -p plan-observer 2>/dev/null) == "complete -F _plan_observer plan-observer" ]] ||
  { echo "check-completion: $file does not bind _plan_observer to plan-observer" >&2; exit 1; }

# command line (words split by bash's rules for completion: '=' is a word
# of its own) | the words offered, in order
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
failed=0
for row in "${rows[@]}"; do
  line=${row%%|*} want=${row#*|}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  _plan_observer
  got=${COMPREPLY[*]}
  if [[ "$got" != "$want" ]]; then
    echo "check-completion: '$line' offers '$got', expected '$want'" >&2
    failed=1
  fi
done
((failed == 0)) && echo "ok: the completion of plan-observer offers what each command line of the table wants"
exit "$failed"
