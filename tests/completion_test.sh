#!/bin/bash
# The bash completion, loaded as bash-completion loads it, in a bash of its
# own: each case gives the words as bash splits the line (a colon is a word
# of its own) and the completions expected, in a directory of known files.
# Usage: completion_test.sh COMPLETION_FILE (the source tree's or the
# installed one). Status 77: bash-completion is not installed.
set -eu
completion=$(realpath "$1")
library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
  echo "bash-completion is not installed: the completion is not tested"
  exit 77
fi
work=$(mktemp -d /tmp/velshorn-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch week1.ans WEEK2.ANS notes.txt
mkdir old

# Each case: the command line up to the cursor, which "|" marks; then the
# completions, sorted, separated by blanks.
cases='
velshorn |                  = WEEK2.ANS old/ week1.ans
velshorn w|                 = week1.ans
velshorn n|                 = notes.txt
velshorn x|                 =
velshorn -|                 = --help --version
velshorn --h|               = --help
velshorn week1.ans |        = CONS: SCRN: WEEK2.ANS notes.txt old/ week1.ans
velshorn week1.ans n|       = notes.txt
velshorn week1.ans S|       = SCRN:
velshorn week1.ans scr|     = SCRN:
velshorn week1.ans c|       = CONS:
velshorn week1.ans SCRN:|   =
velshorn week1.ans old/|    =
velshorn --help |           =
velshorn a.ans b.rpt |      =
'

timeout 60 bash --norc --noprofile -c '
  source "$1" && source "$2" || exit 2
  # What the shell runs for the command: a function of the completion.
  registered=$(complete -p velshorn) || exit 3
  [[ $registered == "complete -F _velshorn velshorn" ]] || { echo "unexpected: $registered"; exit 4; }
  status=0
  while IFS="=" read -r line expected; do
    [[ $line == *"|"* ]] || continue
    line=${line%%|*} expected=${expected# }
    # The words as bash splits them: at blanks, and a colon a word of its own.
    COMP_WORDS=()
    read -ra chunks <<<"$line"
    for chunk in "${chunks[@]}"; do
      while [[ $chunk == *:* ]]; do
        [[ -n ${chunk%%:*} ]] && COMP_WORDS+=("${chunk%%:*}")
        COMP_WORDS+=(":")
        chunk=${chunk#*:}
      done
      [[ -n $chunk ]] && COMP_WORDS+=("$chunk")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _velshorn velshorn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    # Directories come back as names; the shell adds the slash.
    got=()
    for reply in "${COMPREPLY[@]}"; do
      [[ -d $reply && $reply != */ ]] && reply+=/
      got+=("$reply")
    done
    got=$(printf "%s\n" "${got[@]}" | LC_ALL=C sort | tr "\n" " ")
    got=${got# }
    got=${got% }
    if [[ $got != "$expected" ]]; then
      echo "[$line]: expected \"$expected\", got \"$got\""
      status=1
    fi
  done <<<"$3"
  exit $status
' completion_test "$library" "$completion" "$cases"
echo "completion: ok"
