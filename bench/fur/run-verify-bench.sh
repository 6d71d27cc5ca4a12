#!/bin/bash
# Frames per second of Fur's stability check against its benchmark, in one X session.
#   bench/fur/run-verify-bench.sh [BUILD_DIR] [SECONDS]
# The check's test frames are timed by difference: a run with SECONDS against a run that draws
# the sequence only once, so start-up, the reference frames and the memory pass cancel out.
set -euo pipefail
build=${1:-build-release}
seconds=${2:-10}
dist=$(cd "$build/dist" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$build" "$seconds"
fi
cd "$dist"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
timed_verify() {
    local start end line
    start=$(date +%s.%N)
    line=$(./Fur --verify "$1" 2>/dev/null) || true
    end=$(date +%s.%N)
    echo "$line elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
}
benchmark=$(./Fur --benchmark "$seconds")
once=$(timed_verify 0)
long=$(timed_verify "$seconds")
echo "benchmark:   $benchmark"
echo "verify 0:    $once"
echo "verify $seconds:   $long"
awk -v f1="$(field frames "$once")" -v t1="$(field elapsed "$once")" \
    -v f2="$(field frames "$long")" -v t2="$(field elapsed "$long")" \
    -v bench="$(field fps "$benchmark")" \
    'BEGIN { fps = (f2 - f1) / (t2 - t1);
             printf "verify fps: %.2f; benchmark fps: %.2f; ratio verify/benchmark: %.3f\n",
                    fps, bench, fps / bench }'
