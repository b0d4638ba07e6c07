#!/usr/bin/env bash
# Builds everything in build/ and runs the whole test suite (unit and desktop tests).
# VP_WERROR=ON in the environment makes every warning an error; VP_REQUIRE_BENCHMARK=ON makes a
# missing benchmark library an error rather than a skipped bench_link (CI sets both).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVP_WERROR="${VP_WERROR:-OFF}" \
  -DVP_REQUIRE_BENCHMARK="${VP_REQUIRE_BENCHMARK:-OFF}"
cmake --build build -j"$jobs"
cd build
ctest --output-on-failure -j"$jobs" --timeout 300
