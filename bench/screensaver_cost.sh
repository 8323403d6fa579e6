#!/usr/bin/env bash
# What a running screensaver costs the program beside the idle window it replaces: CPU seconds and main-loop
# wake-ups and presented frames per second over a quiet period, with the idle timer off ("idle") and with the shipped
# screensaver started by one idle second ("running"). Counted between two "metrics" lines of the script, CPU from
# /proc at the same moments. Runs under its own Xvfb; each case runs `runs` times, the median is reported.
# Usage: bench/screensaver_cost.sh [seconds] [runs]   (build first: bash scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${OVRIN_BUILD_DIR:-$root/build}/ovrin
secs=${1:-30}
runs=${2:-3}
. "$root/bench/own_xvfb.sh"
tck=$(getconf CLK_TCK)

counter() {  # log, occurrence, name
  grep -o 'Metrics now: .*' "$1" | sed -n "$2p" | sed 's/^Metrics now: //' | tr ',' '\n' | sed -n "s/^ *$3=//p"
}

measure() {  # name, idle seconds; prints "cpu% wakeups/s frames/s"
  local cfg=$work/$1-$RANDOM
  mkdir -p "$cfg"
  printf '{"screensaver.idle_seconds": %s}\n' "$2" > "$cfg/settings.json"
  printf 'wait 1\nwaitms 3000\nmetrics\nwaitms %s\nmetrics\nwaitms 60000\n' "$((secs * 1000))" > "$cfg.script"
  # The log file is written in blocks; standard output carries each line at once.
  OVRIN_CONFIG_DIR=$cfg OVRIN_UITEST=$cfg.script "$bin" >"$cfg.out" 2>&1 &
  local pid=$! log=$cfg.out t0="" t1=""
  until [ -f "$log" ] && grep -q 'Metrics now' "$log"; do sleep 0.05; done
  t0=$(awk '{print $14+$15}' /proc/$pid/stat)
  until [ "$(grep -c 'Metrics now' "$log")" -ge 2 ]; do sleep 0.05; done
  t1=$(awk '{print $14+$15}' /proc/$pid/stat)
  kill -TERM $pid; wait $pid || true
  local w0 w1 f0 f1
  w0=$(counter "$log" 1 main.loop.wakeups); w1=$(counter "$log" 2 main.loop.wakeups)
  f0=$(counter "$log" 1 main.frames.presented); f1=$(counter "$log" 2 main.frames.presented)
  echo "$(echo "100*($t1-$t0)/$tck/$secs" | bc -l) $(echo "($w1-$w0)/$secs" | bc -l) $(echo "($f1-$f0)/$secs" | bc -l)"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

printf '%-8s %10s %12s %10s   (median of %s runs of %s s)\n' case cpu% wakeups/s frames/s "$runs" "$secs"
for c in "idle 0" "running 1"; do
  set -- $c
  rows=()
  for ((i = 0; i < runs; i++)); do rows+=("$(measure "$1" "$2")"); done
  cpu=$(printf '%s\n' "${rows[@]}" | awk '{print $1}' | median)
  wak=$(printf '%s\n' "${rows[@]}" | awk '{print $2}' | median)
  fps=$(printf '%s\n' "${rows[@]}" | awk '{print $3}' | median)
  printf '%-8s %10.2f %12.1f %10.1f\n' "$1" "$cpu" "$wak" "$fps"
done
