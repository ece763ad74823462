#!/usr/bin/env bash
# Installs the Debian 12 packages that one purpose needs and that are missing:
#   scripts/install-deps.sh run    building and running halvern, halvern-sync
#                                  and the demo (scripts/run.sh)
#   scripts/install-deps.sh test   the run set and all that the whole test
#                                  suite needs besides (scripts/test.sh, CI)
# Idempotent: prints the packages it installs, and nothing and touches
# nothing when all of them are present. HALVERN_DEPS_EXTRA adds packages.
set -euo pipefail

# Measured on a minimal Debian 12 (mmdebstrap --variant=apt): what the `run`
# preset needs to configure and build, and what the window needs to show.
# qt6-base-dev brings Qt's tools, its platform plugins and the OpenGL and
# X headers that Qt's and our CMake files look for; the manual pages are
# made by every build (help2man, scdoc).
readonly run_packages=(
  g++ cmake ninja-build pkg-config
  libhidapi-dev libudev-dev libsystemd-dev
  qt6-base-dev
  help2man scdoc
  fonts-arphic-uming
)
# The tests (GoogleTest, Google Benchmark, the zone database), the virtual
# machines (qemu; their images, made with mmdebstrap and mke2fs; git, which
# builds the earlier release they upgrade from out of the tree's history),
# the validators and packaging checks, the window tests under a virtual X
# server, clang for the fuzz targets and sanitizers, and mingw-w64, wine and
# NSIS for the Windows build, its installer and their tests.
readonly test_packages=(
  build-essential git
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 tzdata qemu-system-x86 busybox-static mmdebstrap e2fsprogs
  desktop-file-utils appstream dpkg-dev udev systemd x11-utils
  dbus-daemon at-spi2-core
  xvfb xauth xdotool
  lintian debhelper bash-completion
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 nsis
)

purpose=${1:-test}
case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 64 ;;
esac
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
echo "install-deps: for $purpose, installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# Every package apt is about to add, dependencies included.
mapfile -t added < <(apt-get install -s --no-install-recommends "${missing[@]}" | awk '$1 == "Inst" { print $2 }')
echo "install-deps: with what they depend on, ${#added[@]} packages: ${added[*]}"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
