#!/bin/sh
# The exposure that `systemd-analyze security` gives halvern-sync.service stays
# at most what it was when the unit was first confined: 1.0 ("OK"), which
# systemd-analyze's --threshold counts in tenths. It prints the whole table.
#   unit-security-test.sh <halvern-sync.service.in>
template=$1
readonly most_exposure_tenths=10
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIP: systemd-analyze is not installed"
    exit 77
fi
if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    echo "SKIP: this systemd-analyze ($(systemd-analyze --version | head -n 1)) has no --offline"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed 's|@HALVERN_SYNC_EXECUTABLE@|/usr/bin/halvern-sync|' "$template" >"$dir/halvern-sync.service"
cd "$dir" || exit 1
systemd-analyze security --offline=true --no-pager --threshold="$most_exposure_tenths" halvern-sync.service
