#!/usr/bin/env bash
# Sets up, builds and starts the clock utility from the program folder on the simulated board.
# Without a display it runs under Xvfb and saves a screenshot of each window it opened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# ccache makes rebuilds fast; the same flags in every build directory keep its cache shared.
# Paths relative to the checkout and no working directory in the hash, so a moved or second
# checkout hits the same cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGVK_BUILD_TESTS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build"
dist="$build/dist"

program="$dist/Gravik"
if [[ ! -x "$program" ]]; then
  echo "Built the program folder $dist; it would start $program, which is not built yet."
  exit 0
fi

# The simulated board keeps its state beside the program folder unless told otherwise.
export NVGPIO_STATE="${NVGPIO_STATE:-$build/nvgpio-state.ini}"

if [[ -n "${DISPLAY:-}" ]]; then
  cd "$dist" && exec "$program"
fi

shots="$build/screenshots"
mkdir -p "$shots"
echo "No display: running $program under Xvfb; screenshots go to $shots"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/screenshot-session.sh" "$dist" "$program" "$shots"
