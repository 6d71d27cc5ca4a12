#!/bin/bash
# Fur's benchmark line next to the minimal OpenGL program's, in one X session, with their
# ratio; then Fur's processor use while paused and its resident memory.
#   bench/fur/run-fur-bench.sh [BUILD_DIR] [SECONDS]
# Needs a build with -DGVK_BUILD_BENCH=ON (cmake --build BUILD_DIR --target Fur fur_minimal_gl);
# runs under xvfb-run when no display is set.
set -euo pipefail
build=${1:-build-release}
seconds=${2:-10}
dist=$(cd "$build/dist" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$build" "$seconds"
fi
cd "$dist"
# The same allocator behaviour for both: left to itself glibc moves its mmap threshold by what a
# program happened to free first, so one program handed the renderer's per-frame buffers back to
# the kernel every frame (page faults) and the other did not. Fixed thresholds make the
# comparison about drawing.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864
minimal=$(./fur_minimal_gl --benchmark "$seconds")
fur=$(./Fur --benchmark "$seconds")
echo "minimal: $minimal"
echo "Fur:     $fur"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v f="$(field fps "$fur")" -v m="$(field fps "$minimal")" \
    -v p99="$(field p99_ms "$fur")" -v med="$(field median_ms "$fur")" \
    'BEGIN { printf "fps ratio Fur/minimal: %.3f; Fur p99/median: %.2f\n", f / m, p99 / med }'

# Paused (the File menu held open): processor time over 5 s, and resident memory.
./Fur & pid=$!
wid=$(xdotool search --sync --pid "$pid" --name "Fur: Fur rendering using shells and fins" | head -1)
sleep 3
rss_running=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
# The menu by its keyboard shortcut (Alt+F): no coordinates, so a window manager's frame or
# placement does not matter. Activation needs a window manager; without one, focus is enough.
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
xdotool key alt+f
sleep 1
before=$(awk '{print $14 + $15}' /proc/$pid/stat)
sleep 5
after=$(awk '{print $14 + $15}' /proc/$pid/stat)
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "paused CPU: %.1f %% of one core\n", 100 * t / hz / 5 }'
echo "resident memory while rendering: $((rss_running / 1024)) MiB"
xdotool key Escape  # the menu
sleep 0.5
xdotool windowfocus --sync "$wid" key Escape  # the program
for _ in $(seq 20); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done
kill $pid 2>/dev/null || true
wait $pid || true
