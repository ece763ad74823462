#!/usr/bin/env bash
# Builds the two Debian packages, halvern-sync and halvern, as a distribution
# does: dpkg-buildpackage -us -uc -b in a copy of the source tree, so that the
# packages (which dpkg-buildpackage writes next to the tree it builds) land in
# <out-dir> and the tree itself stays as it is.
#
#   dist/build-debs.sh <out-dir>
#
# The copy holds the files git knows or would add (the tree as it is now,
# uncommitted changes too; build directories are left out), or, outside a
# git checkout, the whole tree but build/. Prints where the packages are; the
# build's output goes to <out-dir>/build.log, shown when it fails. Needs the
# packages in debian/control's Build-Depends (dpkg-checkbuilddeps names any
# missing).
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 <out-dir>" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
tree="$out/halvern"

rm -rf "$tree"
rm -f "$out"/halvern*.deb "$out"/halvern_*.buildinfo "$out"/halvern_*.changes
mkdir -p "$tree"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard \
     | while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done \
     | tar --null -T - -cf -) | tar -xf - -C "$tree"
else
  tar -C "$source_dir" --exclude=./build --exclude='./debian/build' -cf - . | tar -xf - -C "$tree"
fi

if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "build-debs: dpkg-buildpackage failed; its output is in $out/build.log" >&2
  exit 1
fi
rm -rf "$tree"
ls "$out"/halvern-sync_*.deb "$out"/halvern_*.deb
