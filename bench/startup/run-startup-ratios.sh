#!/bin/bash
# Start-up to first paint of both utilities against a bare window: the AlternatingPairs benchmark
# (five alternating pairs a run), RUNS runs each, on an idle machine and with two busy loops
# beside it. Prints one ratio a run and the median of each set.
# The programs run as in a desktop session: with a session bus of their own (dbus-run-session)
# and a runtime folder. With --no-session-bus they run on a bare X server instead, where the
# first text a program shows finds no bus and a failed launch of one costs it a fork.
# Usage: bench/startup/run-startup-ratios.sh [--no-session-bus] [BUILD_DIR] [RUNS]
#        (a Release build, -DGVK_BUILD_BENCH=ON)
set -euo pipefail
session=(dbus-run-session --)
if [[ ${1:-} == --no-session-bus ]]; then
    session=()
    shift
fi
build=${1:-build-rel}
runs=${2:-3}

ratio_runs() {
    local program=$1
    for _ in $(seq "$runs"); do
        xvfb-run -a -s "-screen 0 1280x1024x24" "${session[@]}" "$build/bench/$program/${program}_startup_bench" \
            --benchmark_filter=AlternatingPairs 2>/dev/null | grep -o 'ratio=[0-9.]*' | cut -d= -f2
    done
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

report() {
    local label=$1
    for program in gravik volbrin; do
        local ratios
        ratios=$(ratio_runs "$program")
        echo "$label $program: $(echo "$ratios" | tr '\n' ' ')-> median $(echo "$ratios" | median)"
    done
}

report idle
busy=()
for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
report "two busy loops"
