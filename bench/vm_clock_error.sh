#!/usr/bin/env bash
# Measures the device clock error at the device (see vm_clock_error.cpp) in
# the test machine while the host is loaded.
# Usage: bench/vm_clock_error.sh [build dir] [own|heavy|both] [niceness of the load, default 0]
#   own    (default) the benchmark's own load: a busy loop on each host core
#   heavy  those busy loops and four compilers running at once, for the whole run
#   both   own, then heavy, one machine each
set -euo pipefail
build=${1:-build/default}
loads=${2:-own}
load_nice=${3:-0}
case "$loads" in own | heavy) ;; both) loads="own heavy" ;; *) echo "load must be own, heavy or both" >&2; exit 64 ;; esac
cd "$(dirname "$0")/.."
cmake --build "$build" --target vm_clock_error uhid_device >/dev/null

load_pids=()
scratch=$(mktemp -d)
# Each load runs in a process group of its own, so that stopping it stops
# the compiler it was running too.
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  if [ ${#load_pids[@]} -gt 0 ]; then
    wait "${load_pids[@]}" 2>/dev/null || true
  fi
  load_pids=()
}
trap 'stop_load; rm -rf "$scratch"' EXIT

start_load() {
  for _ in $(seq "$(nproc)"); do
    setsid nice -n "$load_nice" bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
  if [ "$1" = heavy ]; then
    # A translation unit heavy on templates, compiled over and over.
    printf '#include <%s>\n' regex map unordered_map iostream algorithm chrono functional >"$scratch/load.cpp"
    echo 'int main() { std::regex r("a+b*"); std::map<int, std::string> m; return std::regex_match("aab", r) ? 0 : 1; }' \
      >>"$scratch/load.cpp"
    for i in 1 2 3 4; do
      setsid nice -n "$load_nice" bash -c "while :; do c++ -std=c++20 -O2 -c '$scratch/load.cpp' -o '$scratch/load$i.o'; done" &
      load_pids+=($!)
    done
  fi
}

for load in $loads; do
  start_load "$load"
  echo "host load: $load (niceness $load_nice), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 tests/hardware/run_vm_tests.py \
    --cache "$build/hwtest-cache" --work "$build/bench/vm" \
    --device "$build/tests/hardware/uhid_device" --timeout 2400 --scenario-timeout 2300 \
    "$build/bench/vm_clock_error"
  cat "$build/bench/vm/out/vm_clock_error.log"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  stop_load
done
