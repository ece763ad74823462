#!/bin/bash
# Runs the real udev rule engine (`udevadm test`) on 71-halvern-sync.rules
# against a small made-up sysfs tree: a clock device (USB 0c45:800b) with four
# HID interfaces, each with its hidraw node, and another vendor's device with
# an interface 03. Only the clock's interface 03 may get the "systemd" tag and
# SYSTEMD_WANTS=halvern-sync@<node>.service, on "add" and on "change" alike.
#
#   udev-rule-test.sh <rules file>
#
# Everything happens in a private mount namespace, where the tree is mounted
# over /sys, empty directories over the rules directories and tmpfs over /run
# and /dev, so the machine's devices, rules and udev database are never
# touched. Needs root and udevadm; exits 77 (CTest: skipped) without them.
set -uo pipefail

skip() { echo "SKIP: $*"; exit 77; }

if [[ "${1:-}" != --inside ]]; then
  [[ $# -eq 1 && -f "$1" ]] || { echo "usage: $0 <rules file>" >&2; exit 2; }
  command -v udevadm >/dev/null 2>&1 || skip "udevadm is not installed (Debian package udev)"
  command -v unshare >/dev/null 2>&1 || skip "unshare is not installed (Debian package util-linux)"
  [[ $(id -u) -eq 0 ]] || skip "needs root for a private mount namespace"
  unshare --mount --propagation private true 2>/dev/null || skip "cannot make a private mount namespace here"
  work=$(mktemp -d)
  unshare --mount --propagation private "$0" --inside "$(realpath "$1")" "$work"
  status=$?
  rm -rf "$work"  # its mounts went with the namespace
  exit $status
fi

rules_file=$2
work=$3
failures=0
checks=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- a made-up sysfs: directories, attribute files, subsystem links ---------
sys=$work/sys
mkdir -p "$sys/bus/usb" "$sys/bus/hid" "$sys/class/hidraw"

link_subsystem() { ln -s "$(realpath --relative-to="$1" "$2")" "$1/subsystem"; }

usb_device() {  # <dir> <idVendor> <idProduct>
  mkdir -p "$1"
  printf 'DEVTYPE=usb_device\nPRODUCT=%s/%s/105\n' "${2#0}" "${3#0}" >"$1/uevent"
  echo "$2" >"$1/idVendor"
  echo "$3" >"$1/idProduct"
  link_subsystem "$1" "$sys/bus/usb"
}

usb_interface() {  # <dir> <bInterfaceNumber>
  mkdir -p "$1"
  printf 'DEVTYPE=usb_interface\nINTERFACE=3/0/0\n' >"$1/uevent"
  echo "$2" >"$1/bInterfaceNumber"
  link_subsystem "$1" "$sys/bus/usb"
}

hid_with_hidraw() {  # <interface dir> <hid name> <hidraw minor>; prints the hidraw dir
  local hid=$1/$2 node=$1/$2/hidraw/hidraw$3
  mkdir -p "$hid" "$node"
  echo "HID_NAME=test" >"$hid/uevent"
  link_subsystem "$hid" "$sys/bus/hid"
  printf 'MAJOR=241\nMINOR=%s\nDEVNAME=hidraw%s\n' "$3" "$3" >"$node/uevent"
  echo "241:$3" >"$node/dev"
  link_subsystem "$node" "$sys/class/hidraw"
  echo "${node#"$work"}"
}

bus=$sys/devices/pci0000:00/0000:00:14.0/usb1
usb_device "$bus" 1d6b 0002
usb_interface "$bus/1-0:1.0" 00
usb_device "$bus/1-2" 0c45 800b
clock_nodes=()
for i in 0 1 2 3; do
  usb_interface "$bus/1-2/1-2:1.$i" "0$i"
  clock_nodes+=("$(hid_with_hidraw "$bus/1-2/1-2:1.$i" "0003:0C45:800B.000$i" "$i")")
done
usb_device "$bus/1-3" 046d c077
usb_interface "$bus/1-3/1-3:1.3" 03
other_node=$(hid_with_hidraw "$bus/1-3/1-3:1.3" 0003:046D:C077.0009 9)

# --- the namespace: our tree and our rule only -------------------------------
mkdir -p "$work/rules" "$work/empty"
cp "$rules_file" "$work/rules/"
touch "$work/null"
mount --bind /dev/null "$work/null"
mount --bind "$sys" /sys
mount -t tmpfs none /run
mount -t tmpfs none /dev
touch /dev/null && mount --bind "$work/null" /dev/null
mount --bind "$work/rules" /etc/udev/rules.d
for dir in /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
  [[ -d "$dir" ]] && mount --bind "$work/empty" "$dir"
done
# sysfs proper refuses made-up paths; this lets udev read our tree.
export SYSTEMD_DEVICE_VERIFY_SYSFS=0

# --- the checks ---------------------------------------------------------------
properties() {  # <action> <node>: the properties udev ends with
  udevadm test --action="$1" "$2" 2>"$work/log" | grep -E '^[A-Z_]+=' || true
}

expect_started() {  # <action> <node>
  local name props
  name=$(basename "$2")
  props=$(properties "$1" "$2")
  checks=$((checks + 1))
  grep -qx "SYSTEMD_WANTS=halvern-sync@$name.service" <<<"$props" \
    || fail "$1 $name: no SYSTEMD_WANTS=halvern-sync@$name.service"$'\n'"$props"
  grep -qE '^CURRENT_TAGS=.*:systemd:' <<<"$props" || fail "$1 $name: not tagged systemd"$'\n'"$props"
}

expect_left_alone() {  # <action> <node>
  local name props
  name=$(basename "$2")
  props=$(properties "$1" "$2")
  checks=$((checks + 1))
  if grep -qE '^SYSTEMD_WANTS=|^CURRENT_TAGS=.*:systemd:' <<<"$props"; then
    fail "$1 $name: the rule picked a node it must leave alone"$'\n'"$props"
  fi
}

# The engine reads the file without a complaint (problems name file:line).
udevadm test --action=add "${clock_nodes[3]}" >/dev/null 2>"$work/log"
if grep -F "71-halvern-sync.rules:" "$work/log"; then
  fail "udev complains about the rules file"
fi

for action in add change; do
  expect_started "$action" "${clock_nodes[3]}"
  for i in 0 1 2; do
    expect_left_alone "$action" "${clock_nodes[$i]}"
  done
  expect_left_alone "$action" "$other_node"
done

echo "udev rule: $((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
