#!/usr/bin/env bash
# Installs what is missing (the run set of scripts/run.sh and the test tools:
# virtual machines, sanitizers, packaging checks), builds everything and runs
# the whole test suite: unit, window, udev and packaging-file tests, the
# real-HID-stack tests in a throw-away virtual machine (and halvern-sync.exe
# under wine in another) and the packages in machines that run systemd. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
# The Windows programs that the wine machine test (hardware_wine_vm) runs
# come from the windows preset's build.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)" "$@"
