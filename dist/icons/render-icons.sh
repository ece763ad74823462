#!/usr/bin/env bash
# Renders the committed hicolor PNGs from the SVG sources. Run it after
# editing halvern.svg or halvern-small.svg and commit the result; the build
# itself never renders (it installs what is committed).
#   16 and 24 px come from halvern-small.svg (fewer, heavier strokes that stay
#   readable on a few pixels), every larger size from halvern.svg.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

source_for_size() {
  if (( $1 <= 24 )); then echo "$here/halvern-small.svg"; else echo "$here/halvern.svg"; fi
}

for size in 16 24 32 48 64 128 256; do
  out="$here/hicolor/${size}x${size}/apps/halvern.png"
  mkdir -p "$(dirname "$out")"
  rsvg-convert --width "$size" --height "$size" --format png "$(source_for_size "$size")" --output "$out"
done
mkdir -p "$here/hicolor/scalable/apps"
cp "$here/halvern.svg" "$here/hicolor/scalable/apps/halvern.svg"
# The Windows icon group (halvern.ico, the window's and the About box's icon):
# 16, 24, 32 and 48 px and 256 px, all 32 bits per pixel. Needs
# ImageMagick.
sizes=(16 24 32 48 256)
convert $(for s in "${sizes[@]}"; do echo "$here/hicolor/${s}x${s}/apps/halvern.png"; done) "$here/halvern.ico"
echo "render-icons: PNGs and scalable SVG written under $here/hicolor, halvern.ico beside them"
