#!/usr/bin/env bash
# Idle cost of the running program: CPU seconds and main-loop wake-ups over a quiet period, with the window shown
# and nothing focused, with the sidebar's search field focused (its caret blinking), and hidden (background
# throttling on, the default). The counters are those of the whole run. Runs under its own Xvfb.
# Usage: bench/idle_cost.sh [seconds]   (build first: bash scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${OVRIN_BUILD_DIR:-$root/build}/ovrin
secs=${1:-30}
. "$root/bench/own_xvfb.sh"

measure() {  # name, script
  local name=$1 cfg=$work/$1
  mkdir -p "$cfg"
  printf '%b' "$2" > "$work/$name.script"
  OVRIN_CONFIG_DIR=$cfg OVRIN_UITEST=$work/$name.script "$bin" >/dev/null 2>&1 &
  local pid=$!
  sleep 2   # start-up and the script's few lines
  local t0; t0=$(awk '{print $14+$15}' /proc/$pid/stat)
  sleep "$secs"
  local t1; t1=$(awk '{print $14+$15}' /proc/$pid/stat)
  kill -TERM $pid; wait $pid || true
  local tck; tck=$(getconf CLK_TCK)
  local metrics; metrics=$(grep -o 'Metrics at exit: .*' "$cfg/logs/ovrin.log" || true)
  printf '%-8s cpu %.2f s over %s s | %s\n' "$name" "$(echo "($t1-$t0)/$tck" | bc -l)" "$secs" "$metrics"
}

measure shown 'wait 1\n'
measure field 'wait 5\nclick 120 115\n'
measure hidden 'hide\n'
