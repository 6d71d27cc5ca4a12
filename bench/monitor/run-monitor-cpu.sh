#!/usr/bin/env bash
# Processor use of `Gravik --monitor` while it samples the simulated board once a second, as a
# percentage of one core over SECONDS, next to the same program's clock utility window idling
# (the baseline: a Qt program of this suite doing nothing). Run under Xvfb:
#   xvfb-run -a bench/monitor/run-monitor-cpu.sh build/dist [SECONDS]
set -euo pipefail
dist=$(readlink -f "${1:?program folder}")
seconds=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NVGPIO_STATE="$work/state.ini" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
"$dist/nvgpio-sim" reset

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {  # program arguments...: percent of one core after a 3 s settling time
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 3
  local start end
  start=$(cpu_ticks "$pid")
  sleep "$seconds"
  end=$(cpu_ticks "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk -v t=$((end - start)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

monitor=$(measure "$dist/Gravik" --monitor)
idle=$(measure "$dist/Gravik")
echo "monitor_cpu_percent=$monitor idle_gravik_cpu_percent=$idle seconds=$seconds"
