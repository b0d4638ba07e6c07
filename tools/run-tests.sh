#!/usr/bin/env bash
# Builds everything in build/ and runs the whole test suite (unit and desktop tests).
# VP_WERROR=ON in the environment makes every warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVP_WERROR="${VP_WERROR:-OFF}"
cmake --build build -j"$jobs"
cd build
ctest --output-on-failure -j"$jobs" --timeout 300
