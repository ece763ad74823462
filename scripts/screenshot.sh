#!/usr/bin/env bash
# Takes the README's screenshots: the demo window under a virtual X server
# with a window manager, after START and one simulated synchronisation.
#   scripts/screenshot.sh <build-dir> <out.png> [scale]
set -euo pipefail
build=${1:?build dir}
out=${2:?output png}
scale=${3:-1}
if [[ -z "${HALVERN_SHOT_IN_XVFB:-}" ]]; then
  HALVERN_SHOT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi
command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 1; }
QT_SCALE_FACTOR=$scale "$build/tools/halvern-demo" >/dev/null 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null || true' EXIT
window=$(xdotool search --sync --name "Varnel Horavane" | head -1)
sleep 1
# The START button sits at 224+25, 91+7 dialog units; click it via the keyboard:
# tab to it is fragile, so click at its place relative to the window.
read -r width height < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2,a,"x"); print a[1], a[2]}')
xdotool mousemove --window "$window" $((width * 249 / 298)) $((height * 98 / 172)) click 1
sleep 3.5
import -window "$window" -frame "$out" 2>/dev/null || import -window root "$out"
echo "wrote $out"
