#!/bin/sh
# expect-run.sh STATUS OUT ERR COMMAND...: runs COMMAND and passes when it
# exits with STATUS and its standard output and error contain the fixed
# texts OUT and ERR (an empty one: anything). Shows all three otherwise.
status=$1 out=$2 err=$3
shift 3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
"$@" >"$dir/out" 2>"$dir/err"
got=$?
ok=true
[ "$got" -eq "$status" ] || { echo "exit status $got, not $status"; ok=false; }
[ -z "$out" ] || grep -qF -- "$out" "$dir/out" || { echo "standard output lacks: $out"; ok=false; }
[ -z "$err" ] || grep -qF -- "$err" "$dir/err" || { echo "standard error lacks: $err"; ok=false; }
if ! $ok; then
  echo "--- standard output"; cat "$dir/out"
  echo "--- standard error"; cat "$dir/err"
  exit 1
fi
