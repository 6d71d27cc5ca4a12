#!/usr/bin/env bash
# Sets up, builds and runs every test under Xvfb through CTest: the whole suite with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests again under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

# ccache makes rebuilds fast; the same flags in every build directory keep its cache shared.
# Paths relative to the checkout and no working directory in the hash, so a moved or second
# checkout hits the same cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

asan="$root/build-asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGVK_SANITIZE=address -DGVK_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$asan" -j "$jobs"
(cd "$asan" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$jobs")

# Warnings are errors in the build above, which compiles everything; here GCC adds notes of its
# own about ThreadSanitizer (-Wtsan on fences inside Qt's headers) that are no fault of the code.
tsan="$root/build-tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGVK_SANITIZE=thread -DGVK_TSAN_ONLY=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$tsan" -j "$jobs" --target gvk_tsan_tests
if [[ -n "$(cd "$tsan" && ctest -N -L tsan | grep 'Test *#')" ]]; then
  (cd "$tsan" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -L tsan -j "$jobs")
fi

# Every fuzzer (clang's libFuzzer) once over its seeds and a bounded number of generated inputs.
fuzz="$root/build-fuzz"
cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DGVK_BUILD_FUZZ=ON -DGVK_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$fuzz" -j "$jobs" --target gvk_fuzzers
(cd "$fuzz" && ctest --output-on-failure -L fuzz -j "$jobs")
