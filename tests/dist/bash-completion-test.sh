#!/usr/bin/env bash
# The bash completions offer exactly the options each command has:
# halvern-sync's, every option its --help lists (the lines of its option
# table), and halvern's, the Qt options that halvern(1) lists under OPTIONS;
# an option's value is completed as what it takes, not as another option.
#
#   bash-completion-test.sh <dir with the completions> <halvern-sync> <halvern.1.scd.in>
#
# Runs the completions in bash with bash-completion loaded, as a shell does
# at a <Tab>. Exit 77 (skipped) without bash-completion.
set -uo pipefail
completions=$1 program=$2 page=$3
readonly framework=/usr/share/bash-completion/bash_completion
[[ -r $framework ]] || { echo "skip: no $framework (Debian package bash-completion)"; exit 77; }

failed=0
passed=0

# What the completion of `command` offers for the words, the last one being
# the word at the cursor, one per line, sorted.
offered() {  # completion-file command words...
  local file=$1
  shift
  PATH="$(dirname "$program"):$PATH" bash --norc --noprofile -c '
    . "$0" && . "$1" && shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    completion=$(complete -p "$1" | sed -E "s/.* -F ([^ ]+) .*/\1/")
    "$completion" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$framework" "$completions/$file" "$@" | sed '/^$/d' | sort
}

check() {  # name got wanted
  if [[ "$2" == "$3" ]]; then
    echo "ok: $1"; passed=$((passed + 1))
  else
    echo "FAIL: $1"
    echo "  offered:"; sed 's/^/    /' <<<"$2"
    echo "  wanted:"; sed 's/^/    /' <<<"$3"
    failed=$((failed + 1))
  fi
}

# halvern-sync's options: each line of its help's option table that starts
# with two spaces and a dash names them before its description, e.g.
# "  -h, --help   show ..." or "  --device /dev/hidrawN".
help_options=$("$program" --help | awk '/^  -/ { sub(/^  /, ""); n = split($0, w, /[ ,]+/);
  for (i = 1; i <= n && w[i] ~ /^-/; i++) { sub(/=.*/, "", w[i]); print w[i] } }' | sort)
# The table must have been found: the options every release had are there.
for option in --vid --pid --device --follow --list --json --help --version -h -V; do
  grep -qxF -- "$option" <<<"$help_options" || { echo "FAIL: $option not found in $program --help"; exit 1; }
done
check "halvern-sync -<Tab>: every option of --help" "$(offered halvern-sync halvern-sync -)" "$help_options"
check "halvern-sync --f<Tab>" "$(offered halvern-sync halvern-sync --f)" "--follow"
check "halvern-sync --vid <Tab>: a hexadecimal id, no option" "$(offered halvern-sync halvern-sync --vid -)" ""
check "halvern-sync --list <Tab>: no file names" "$(offered halvern-sync halvern-sync --list '')" ""

# halvern's: the page's OPTIONS section names each as a line "*-name* ...".
page_options=$(sed -n '/^# OPTIONS/,/^# /p' "$page" | sed -n -E 's/^\*(-[a-z]+)\*.*/\1/p' | sort)
[[ $(wc -l <<<"$page_options") -ge 4 ]] || { echo "FAIL: no options found in $page"; exit 1; }
check "halvern -<Tab>: every option of halvern(1)" "$(offered halvern halvern -)" "$page_options"
check "halvern -platform <Tab>" "$(offered halvern halvern -platform '')" "$(printf '%s\n' offscreen wayland xcb)"

echo "$passed passed, $failed failed"
((failed == 0))
