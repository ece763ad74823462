#!/usr/bin/env bash
# Installs what building and running Halvern needs and is missing (Debian 12;
# no test tools), builds halvern, halvern-sync and the demo (the `run`
# preset, build/run) and starts the window.
#   scripts/run.sh [ARGS...]     the window (ARGS go to halvern)
#   scripts/run.sh --demo        the window against a simulated clock instead
#   scripts/run.sh --build-only  install and build, start nothing (no display needed)
# Without a graphical display it says so and exits 1 before it installs or
# builds anything. It changes nothing outside the tree but the packages: a
# clock that this user may not open gets the one command that installs the
# access rule printed, not run.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly build=build/run
readonly clock_ids='0C45:800B'  # the window's default vendor and product ids

say() { echo "run.sh: $*"; }

has_display() {
  [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" || -n "${QT_QPA_PLATFORM:-}" ]]
}

# The hidraw nodes of plugged-in clocks' command interfaces (USB interface
# 3): those of the window's default ids, and those the udev rule marks.
clock_nodes() {
  local sys hid
  for sys in /sys/class/hidraw/hidraw*; do
    [[ -e "$sys" ]] || continue
    hid=$(basename "$(readlink -f "$sys/device")")
    if [[ "${hid^^}" =~ ^[0-9A-F]{4}:${clock_ids}\. && "$(cat "$sys/device/../bInterfaceNumber" 2>/dev/null)" == 03 ]] ||
       udevadm info -q property "/dev/${sys##*/}" 2>/dev/null | grep -qx 'HALVERN_CLOCK=1'; then
      echo "/dev/${sys##*/}"
    fi
  done
}

# One line for a person about to start the window: how to try it without a
# clock, or how to get access to one that is there.
tell_about_clocks() {
  local nodes node
  mapfile -t nodes < <(clock_nodes)
  if [[ ${#nodes[@]} -eq 0 ]]; then
    say "no clock is plugged in; to try the window against a simulated one: ./scripts/run.sh --demo"
    return
  fi
  for node in "${nodes[@]}"; do
    if [[ ! -r "$node" || ! -w "$node" ]]; then
      say "$node may not be opened by you (the window would say \"No Access to Device\"); the access rule, as root:" \
          "sudo install -m 644 dist/udev/70-halvern.rules /etc/udev/rules.d/ && sudo udevadm control --reload" \
          "&& sudo udevadm trigger --subsystem-match=hidraw --action=change"
      return
    fi
  done
}

mode=window
case "${1:-}" in
  --demo) mode=demo; shift ;;
  --build-only) mode=build; shift ;;
esac

if [[ $mode != build ]] && ! has_display; then
  say "no graphical display (DISPLAY and WAYLAND_DISPLAY are unset): run it in a desktop session, or ./scripts/run.sh --build-only to build without starting" >&2
  exit 1
fi

# A Wayland desktop with no X server beside it needs Qt's Wayland plugin.
if [[ $mode != build && -n "${WAYLAND_DISPLAY:-}" && -z "${DISPLAY:-}" ]]; then
  export HALVERN_DEPS_EXTRA="${HALVERN_DEPS_EXTRA:-} qt6-wayland"
fi
bash scripts/install-deps.sh run
cmake --preset run >/dev/null
cmake --build --preset run

case $mode in
  build) say "built $build/src/app/halvern, $build/src/cli/halvern-sync and $build/tools/halvern-demo" ;;
  demo) exec "./$build/tools/halvern-demo" "$@" ;;
  window)
    tell_about_clocks
    exec "./$build/src/app/halvern" "$@" ;;
esac
