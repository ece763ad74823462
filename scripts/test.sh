#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# unit, window, udev and packaging-file tests, and the real-HID-stack tests
# in a throw-away virtual machine. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)" "$@"
