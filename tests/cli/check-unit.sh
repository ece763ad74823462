#!/bin/sh
# Checks a configured copy of halvern-sync.service with systemd's own tools:
#   check-unit.sh verify <unit file>    systemd-analyze verify: no error and no
#                                       warning about the unit (warnings alone
#                                       would still exit 0)
#   check-unit.sh security <unit file>  systemd-analyze security --offline:
#                                       overall exposure at most 2.0 of 10
# Exits 77 (CTest: skipped) when systemd-analyze, or the needed option of it,
# is not installed.
set -u
mode=$1
unit=$2
unit_name=halvern-sync.service

command -v systemd-analyze >/dev/null 2>&1 || {
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)"
  exit 77
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$unit" "$work/$unit_name"

case $mode in
verify)
  out=$(systemd-analyze verify --man=no "$work/$unit_name" 2>&1)
  status=$?
  [ -n "$out" ] && printf '%s\n' "$out"
  [ $status -eq 0 ] || { echo "FAIL: systemd-analyze verify exited with $status"; exit 1; }
  if printf '%s\n' "$out" | grep -q 'halvern-sync'; then
    echo "FAIL: systemd-analyze verify has something to say about the unit"
    exit 1
  fi
  echo "systemd-analyze verify: $unit_name is fine"
  ;;
security)
  if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    echo "SKIP: this systemd-analyze ($(systemd-analyze --version | head -n 1)) has no --offline"
    exit 77
  fi
  # The threshold is in tenths: 20 is an exposure of 2.0.
  out=$(systemd-analyze security --offline=yes --threshold=20 --no-pager "$work/$unit_name" 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    printf '%s\n' "$out"
    echo "FAIL: systemd-analyze security exited with $status (exposure above 2.0?)"
    exit 1
  fi
  printf '%s\n' "$out" | tail -n 1
  ;;
*)
  echo "usage: $0 verify|security <unit file>" >&2
  exit 2
  ;;
esac
