#!/usr/bin/env bash
# Measures the device clock error at the device (see vm_clock_error.cpp) in
# the test machine, with both host cores kept busy for the whole run.
# Usage: bench/vm_clock_error.sh [build dir] [niceness of the load, default 0]
set -euo pipefail
build=${1:-build/default}
load_nice=${2:-0}
cd "$(dirname "$0")/.."
cmake --build "$build" --target vm_clock_error uhid_device >/dev/null

load_pids=()
for _ in $(seq "$(nproc)"); do
  nice -n "$load_nice" bash -c 'while :; do :; done' &
  load_pids+=($!)
done
trap 'kill "${load_pids[@]}" 2>/dev/null || true' EXIT

python3 tests/hardware/run_vm_tests.py \
  --cache "$build/hwtest-cache" --work "$build/bench/vm" \
  --device "$build/tests/hardware/uhid_device" --timeout 900 --scenario-timeout 800 \
  "$build/bench/vm_clock_error"
cat "$build/bench/vm/out/vm_clock_error.log"
