#!/bin/sh
# wine-run.sh WINE PROGRAM [ARGUMENTS...]: runs a cross-built test program
# under wine, as CTest's emulator. Now and then, on a loaded machine, wine
# ends at once with a failure and without a word, before the program has
# run at all; such a start is made again, at most twice, and said on
# standard error. The test programs always print something, so one that
# printed anything and failed is never run again (a program that fails in
# silence by design, halvern-sync --quiet, would be run three times: no test
# runs one).
set -u
wine=$1
shift
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$output" "$errors"' EXIT
tries=0
while :; do
    "$wine" "$@" >"$output" 2>"$errors"
    status=$?
    tries=$((tries + 1))
    if [ "$status" -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ] || [ "$tries" -ge 3 ]; then
        break
    fi
    echo "wine-run: wine ended with status $status before $1 printed anything; starting it again" >&2
done
cat "$output"
cat "$errors" >&2
exit "$status"
