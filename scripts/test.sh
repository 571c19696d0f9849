#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   1. Release build (assertions on, warnings as errors) and all unit tests,
#      then the console's browser tests;
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the threaded unit tests (net, core, players, console) and the end-to-end
#      tests under ThreadSanitizer;
#   4. each fuzz target for FUZZ_SECONDS (default 30) seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-30}"

bash scripts/setup.sh

echo "== Release build and unit tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTESERVER_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Browser tests of the console (headless chromium)"
ROUTESERVER_BIN="$root/build/bin/routeserver" node --test tests/browser/

echo "== Unit tests under ASan+UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTESERVER_WERROR=ON \
      -DROUTESERVER_ASAN=ON -DROUTESERVER_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Threaded unit tests and end-to-end tests under TSan"
tsan_folders=(net core players console e2e)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTESERVER_WERROR=ON \
      -DROUTESERVER_TSAN=ON -DROUTESERVER_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_folders[@]/%/_tests}"
# The end-to-end tests start the server and the simulator built here: they run under TSan too.
# TSan does not follow Boost.Context fiber switches; the case with two thousand fibers on
# a real scheduler thread makes no progress under it (it passes in the other stages).
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L "^($(IFS='|'; echo "${tsan_folders[*]}"))\$" \
        -E '^MicroProcessManagerTest\.AnswersQueuedFromAnotherThreadReachTwoThousandFlows$'

echo "== Fuzz targets, ${fuzz_seconds}s each"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTESERVER_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz -j "$jobs"
bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"
echo "== All tests passed"
