#!/usr/bin/env bash
# Takes a screenshot of the Windows window: the windows preset's demo
# (tools/halvern-demo.exe, the window against a simulated clock) under wine,
# on a virtual X server, in a wine desktop window (wine then draws the frames
# and captions itself, as Windows would), after START and one simulated
# synchronisation.
#   scripts/screenshot-windows.sh <windows-build-dir> <out.png>
set -euo pipefail
build=$(cd "${1:?windows build dir}" && pwd)
out=${2:?output png}
if [[ -z "${HALVERN_SHOT_IN_XVFB:-}" ]]; then
  HALVERN_SHOT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
# A server of its own on this display: one left over from the tests would
# draw on theirs.
wineserver -k 2>/dev/null || true
wineserver -w
wine explorer /desktop=halvern,800x500 "$build/tools/halvern-demo.exe" >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
window=$(xdotool search --sync --name "Varnel Horavane" | head -1)
sleep 2
read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2,a,"x"); print a[1], a[2]}')
# The START button's centre, 249, 98 dialog units of 298 x 172.
xdotool mousemove --window "$window" $((width * 249 / 298)) $((height * 98 / 172)) click 1
sleep 3.5
desktop=$(xdotool search --name "halvern - Wine desktop" | head -1)
import -window "$desktop" "$out" 2>/dev/null || import -window root "$out"
echo "wrote $out"
