#!/usr/bin/env bash
# The whole test suite with two busy loops beside it, each test repeated until it fails, at most
# N times (default 5): timing faults that a quiet machine hides show up here.
#   ./scripts/loaded-test.sh [repeats] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
repeats=${1:-5}
shift || true
[[ -f "$build/build.ninja" ]] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGVK_SANITIZE=address >/dev/null
cmake --build "$build" -j "$(nproc)"
busy=()
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --output-on-failure -j "$(nproc)" --repeat "until-fail:$repeats" "$@"
