#!/bin/sh
# start WINE WINESERVER: one persistent wineserver for the prefix in
# WINEPREFIX, with the prefix's services up. A server still running there
# (from listing the tests, say) is stopped first: a second cannot start beside
# it, and it would exit on its own.
# stop WINE WINESERVER: end it, and wait until it has.
set -u
wine=${2:-wine}
wineserver=${3:-wineserver}
case "${1:-}" in
start)
    "$wineserver" --kill 2>/dev/null
    "$wineserver" --wait
    # The server lives on after this script, so it keeps none of the
    # streams the test runner waits on.
    "$wineserver" --persistent </dev/null >/dev/null 2>&1 || exit 1
    # The first program on a new server starts the prefix's services; two
    # tests that are both first can hang there.
    exec "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    ;;
stop)
    "$wineserver" --kill 2>/dev/null
    "$wineserver" --wait
    exit 0
    ;;
*)
    echo "usage: $0 start|stop [WINE] [WINESERVER]" >&2
    exit 2
    ;;
esac
