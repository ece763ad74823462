#!/bin/sh
# A virtual X display for the tests under wine that open windows.
#   start FILE: starts Xvfb on a free display and writes the display's name
#     (":3") to FILE, its process id to FILE.pid. Without Xvfb it writes
#     nothing and says so: the window's tests then skip.
#   stop FILE: ends that Xvfb.
#   run FILE COMMAND...: runs COMMAND with DISPLAY set to the display in
#     FILE, if there is one.
set -u
file=${2:?display file}
case "${1:-}" in
start)
    rm -f "$file" "$file.pid"
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "Xvfb not found (Debian package xvfb): the window's tests under wine will be skipped"
        exit 0
    fi
    number=$(mktemp)
    # Xvfb outlives this script, so it keeps none of the streams the test
    # runner waits on; it writes the display's number once it is ready.
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
    echo $! >"$file.pid"
    for _ in $(seq 100); do
        [ -s "$number" ] && break
        sleep 0.1
    done
    if [ ! -s "$number" ]; then
        echo "Xvfb did not start" >&2
        rm -f "$number"
        exit 1
    fi
    echo ":$(tr -d '\n' <"$number")" >"$file"
    rm -f "$number"
    ;;
stop)
    [ -s "$file.pid" ] && kill "$(cat "$file.pid")" 2>/dev/null
    rm -f "$file" "$file.pid"
    exit 0
    ;;
run)
    shift 2
    if [ -s "$file" ]; then
        DISPLAY=$(cat "$file")
        export DISPLAY
    fi
    exec "$@"
    ;;
*)
    echo "usage: $0 start|stop|run FILE [COMMAND...]" >&2
    exit 2
    ;;
esac
