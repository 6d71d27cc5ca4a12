#!/bin/bash
# Frame rate of Fur's stability check against its benchmark, by alternating pairs of equal length
# (verify, benchmark, verify, …) in one X session, so a change of the machine's load falls on both
# alike. A run is PAIRS pairs; its ratio is the check's frames per second over the benchmark's,
# each summed over the run. RUNS runs on an idle machine, then RUNS with two busy loops beside
# them; prints every run's ratio and the median and spread (lowest–highest) of each set.
#   bench/fur/run-verify-bench.sh [BUILD_DIR] [SECONDS] [PAIRS] [RUNS]
# The check's test pass lasts SECONDS and draws at least one sequence; its verdict line counts
# the test frames, so their rate is frames / SECONDS, as the benchmark's is frames over its time.
# Needs a Release build (cmake --build BUILD_DIR --target Fur fur_media); runs under xvfb-run
# when no display is set.
set -euo pipefail
build=${1:-build-release}
seconds=${2:-5}
pairs=${3:-3}
runs=${4:-5}
dist=$(cd "$build/dist" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$build" "$seconds" "$pairs" "$runs"
fi
cd "$dist"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

# One run: PAIRS alternating pairs; prints "ratio verify_fps benchmark_fps".
run_pairs() {
    local verify_frames=0 bench_frames=0 bench_seconds=0 line
    for _ in $(seq "$pairs"); do
        line=$(./Fur --verify "$seconds" 2>/dev/null) || { echo "verify failed: $line" >&2; exit 1; }
        verify_frames=$((verify_frames + $(field frames "$line")))
        line=$(./Fur --benchmark "$seconds" 2>/dev/null)
        bench_frames=$((bench_frames + $(field frames "$line")))
        bench_seconds=$(awk -v a="$bench_seconds" -v f="$(field frames "$line")" \
            -v fps="$(field fps "$line")" 'BEGIN { print a + f / fps }')
    done
    awk -v vf="$verify_frames" -v vs="$((pairs * seconds))" -v bf="$bench_frames" -v bs="$bench_seconds" \
        'BEGIN { v = vf / vs; b = bf / bs; printf "%.3f %.2f %.2f\n", v / b, v, b }'
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

report() {
    local label=$1 ratios="" result
    for i in $(seq "$runs"); do
        result=$(run_pairs)
        echo "$label run $i: ratio verify/benchmark $(cut -d' ' -f1 <<<"$result")" \
             "(verify $(cut -d' ' -f2 <<<"$result") fps, benchmark $(cut -d' ' -f3 <<<"$result") fps)"
        ratios+="$(cut -d' ' -f1 <<<"$result")"$'\n'
    done
    ratios=$(sed '/^$/d' <<<"$ratios")
    echo "$label: median $(median <<<"$ratios"), spread $(sort -n <<<"$ratios" | head -1)" \
         "– $(sort -n <<<"$ratios" | tail -1) over $runs runs of $pairs pairs of ${seconds} s"
}

report idle
busy=()
for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
report "two busy loops"
