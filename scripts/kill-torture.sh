#!/usr/bin/env bash
# Kills a settings writer and a program calling the simulated board with SIGKILL at random
# points, N times each (default 1000), and prints the counts: torn files, lost acknowledged
# writes, leftover files. The test suite runs the same tests with 50 kills. Then kills Volbrin
# in User mode with a read-only settings file, N / 20 + 1 times (at most 50), and counts the
# next starts that missed the unclean end (the suite runs it twice).
#   ./scripts/kill-torture.sh [kills]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
kills=${1:-1000}
# The same cache settings as the test script, so its objects are reused.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
[[ -f "$build/build.ninja" ]] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGVK_SANITIZE=address \
    -DGVK_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target settings_test settings_writer nvgpio_test nvgpio_client gvk_dist \
  volbrin_e2e_test
export GVK_KILLS=$kills
"$build/tests/settings/settings_test" --gtest_filter='KillTorture.*' | grep -E 'kill torture|OK|FAILED'
"$build/tests/nvgpio/nvgpio_test" --gtest_filter='BoardTest.Killed*' | grep -E 'kill torture|OK|FAILED'
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/tests/volbrin_e2e/volbrin_e2e_test" \
  --gtest_filter='*KilledWithAReadOnlySettingsFile*' | grep -E 'kill torture|OK|FAILED'
