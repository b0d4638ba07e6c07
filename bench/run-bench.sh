#!/usr/bin/env bash
# Measured speed, in one run on this machine: relay latency (program, bare WebKitGTK relay,
# Chromium), launch time, memory, link validation throughput and a backlog of relayed messages.
# Prints the figures and ratios, stores each measured part in bench/results/PART.json and writes
# bench/results/latest.md from all stored parts (and the README's headline table). Not run by CI.
# `python3 bench/run_bench.py --render` rewrites the report from the stored parts alone.
#
#   bench/run-bench.sh [--quick]        (--quick: one relay round, three launches, two backlogs)
#   bench/run-bench.sh --only backlog --backlog 2000,20000
#       (parts: relay, launch, memory, link, backlog, variants)
#
# Builds into $VP_BENCH_BUILD (default build-bench), and the variant builds of the program that
# drop a given behaviour (bench/variants/*.patch on the committed tree) into
# build-bench-variant-NAME, with $VP_BENCH_JOBS build jobs (default 3, for a shared machine; an
# idle machine can take more). Needs the test desktop's packages (tools/debian-packages.txt),
# libbenchmark-dev, node, and Debian's chromium for the Chromium figures (apt-get install -y
# chromium; without it those are left out).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VP_BENCH_BUILD:-build-bench}
jobs=${VP_BENCH_JOBS:-3}

cmake -S . -B "$build" -DVP_BUILD_BENCH=ON -DVP_REQUIRE_BENCHMARK=ON -DVP_BUILD_GTK=ON >/dev/null
cmake --build "$build" -j"$jobs" --target vorla-presenter bench_link bench_floor bench_xwatch >/dev/null
command -v chromium >/dev/null || echo "chromium is not installed: the Chromium figures are left out." >&2

exec python3 bench/run_bench.py --build "$build" --jobs "$jobs" --out bench/results/latest.md "$@"
