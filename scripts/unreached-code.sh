#!/usr/bin/env bash
# Lists the functions of our libraries in src/ that neither halvern nor
# halvern-sync links: code that only tests, benchmarks or fuzzers reach.
# Every inline function is emitted (-fkeep-inline-functions), nothing is
# inlined (-O0), and the linker drops every function no product calls
# (--gc-sections), so a function missing from both executables is reached
# by nothing they run. Compiler-made members (constructors, destructors,
# assignments, lambdas) and a few members that the device manager and the
# HID access layer keep as their interface are not listed.
#   scripts/unreached-code.sh [BUILD_DIR]    exit 1 when anything is listed
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/unreached}

# Members the device manager and the access layer offer as their interface,
# whatever the products use today.
readonly kept='^halvern::device::(CHidManager::(IsWanted|Refresh|BulkDevice)|HidAccessLayer::CloseHidInterface)\('

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DHALVERN_BUILD_TESTS=OFF -DHALVERN_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CXX_FLAGS=-O0 -ffunction-sections -fkeep-inline-functions" \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections" >/dev/null
cmake --build "$build" --target halvern halvern-sync >/dev/null

functions() { nm --defined-only --demangle "$@" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | sort -u; }
mapfile -t libraries < <(find "$build/src" -name 'libhalvern_*.a')
products=("$build/src/app/halvern" "$build/src/cli/halvern-sync")

unreached=$(comm -23 <(functions "${libraries[@]}") <(functions "${products[@]}") |
  grep -E '^halvern::' | grep -Ev '^[^(]* std::' |
  grep -Ev '::\{lambda|::([A-Za-z_]+)::~?\1\(|::operator=\(|::tr\(char const|::qt_' |
  grep -Ev "$kept" || true)
if [[ -n "$unreached" ]]; then
  echo "Reached by no product (only tests, benchmarks or fuzzers use them):"
  echo "$unreached"
  exit 1
fi
echo "every function in src/ is reached by halvern or halvern-sync"
