#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Halvern needs.
# Idempotent: prints nothing and touches nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libhidapi-dev libudev-dev libsystemd-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  fonts-arphic-uming
  libgtest-dev libgmock-dev libbenchmark-dev
  qemu-system-x86 busybox-static mmdebstrap
  desktop-file-utils appstream dpkg-dev udev systemd x11-utils
  dbus-daemon at-spi2-core
  xvfb xauth xdotool
  help2man scdoc lintian debhelper bash-completion
  clang libclang-rt-14-dev
)
if [[ "${HALVERN_DEPS_EXTRA:-}" != "" ]]; then
  read -r -a extra <<<"$HALVERN_DEPS_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
