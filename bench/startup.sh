#!/usr/bin/env bash
# Start-up time, peak memory and idle CPU of the tool against a bare Qt dialog
# built in the same tree, measured side by side in one run under Xvfb.
#   bench/startup.sh <build-dir> [runs]
set -euo pipefail
build=${1:?build dir}
runs=${2:-5}
idle_seconds=${IDLE_SECONDS:-10}
# A virtual X server of its own, on a free display.
if [[ -z "${HALVERN_BENCH_IN_XVFB:-}" ]]; then
  HALVERN_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

now_ms() { date +%s%3N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure <binary> <window title>: prints "startup_ms peak_rss_kb idle_cpu_percent"
measure() {
  local binary=$1 title=$2 start pid shown hwm t0 t1 hz
  hz=$(getconf CLK_TCK)
  start=$(now_ms)
  "$binary" >/dev/null 2>"${TMPDIR:-/tmp}/startup-bench.log" &
  pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null && grep -q "could not connect to display" "${TMPDIR:-/tmp}/startup-bench.log"; then
      # The virtual server refused a connection now and then; start again.
      sleep 0.2
      start=$(now_ms)
      "$binary" >/dev/null 2>"${TMPDIR:-/tmp}/startup-bench.log" &
      pid=$!
      continue
    fi
    if (( $(now_ms) - start > 20000 )) || ! kill -0 "$pid" 2>/dev/null; then
      echo "startup.sh: no '$title' window from $binary after $(( $(now_ms) - start )) ms:" >&2; cat "${TMPDIR:-/tmp}/startup-bench.log" >&2
      kill "$pid" 2>/dev/null
      exit 1
    fi
    sleep 0.005
  done
  shown=$(now_ms)
  sleep 1
  t0=$(ticks "$pid")
  sleep "$idle_seconds"
  t1=$(ticks "$pid")
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((shown - start)) $hwm $(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN {printf "%.2f", 100 * d / hz / s}')"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

declare -A results
for run in $(seq "$runs"); do
  for name in bare tool; do
    if [[ $name == bare ]]; then line=$(measure "$build/bench/bare_dialog" "Bare Dialog")
    else line=$(QT_QPA_PLATFORM=xcb measure "$build/src/app/halvern" "Varnel Horavane"); fi
    results[$name]+="$line"$'\n'
  done
done

printf '%-8s %14s %14s %14s\n' "" "start-up ms" "peak RSS kB" "idle CPU %"
for name in bare tool; do
  s=$(printf '%s' "${results[$name]}" | awk 'NF {print $1}' | median)
  m=$(printf '%s' "${results[$name]}" | awk 'NF {print $2}' | median)
  c=$(printf '%s' "${results[$name]}" | awk 'NF {print $3}' | median)
  printf '%-8s %14s %14s %14s\n' "$name" "$s" "$m" "$c"
  eval "${name}_s=$s ${name}_m=$m ${name}_c=$c"
done
awk -v ts="$tool_s" -v bs="$bare_s" -v tm="$tool_m" -v bm="$bare_m" -v tc="$tool_c" -v bc="$bare_c" 'BEGIN {
  printf "ratio    %14.2f %14.2f %14.2f   (targets 1.30, 1.20, 1.20; medians of the runs)\n",
         ts / bs, tm / bm, (bc > 0 ? tc / bc : 0) }'
