#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs each of them for a
# while, starting from the seeds in fuzz/corpus/<target>/ and with the words in
# fuzz/dict/<target>.dict. What the fuzzer finds on the way is kept in build-fuzz/corpus/<target>/,
# outside the repository; an input that makes a target fail is left in build-fuzz/findings/ and the
# script ends with status 1.
#
#   tools/fuzz.sh [-t seconds] [-j parallel] [target...]
#     -t  run time per target (default 60)
#     -j  how many targets run at once (default 1)
#     target  url presentation_link json_records exchange browser_display display_preferences
#             bundle parse_request envelope (default: all)
#   FUZZ_ARGS  more libFuzzer options for every run (e.g. "-runs=1000000")
#   BUILD_JOBS parallel compile jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-fuzz

seconds=60
parallel=1
while getopts "t:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all="url presentation_link json_records exchange browser_display display_preferences bundle parse_request envelope"
targets=${*:-$all}

# Longest input worth trying: a little beyond what each reader meets in use.
max_len() {
  case $1 in
    browser_display) echo 512 ;;
    display_preferences | bundle) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVP_FUZZ=ON \
  -DVP_BUILD_GTK=OFF -DVP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-4}" --target $(printf 'fuzz_%s ' $targets)

mkdir -p "$build/logs" "$build/findings"
run() {
  local target=$1
  local status=0
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    -dict="fuzz/dict/$target.dict" ${FUZZ_ARGS:-} \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

for target in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $target for ${seconds}s"
  run "$target" &
done
wait

failed=0
printf '%-20s %12s %8s %8s %8s %8s  %s\n' target runs seconds cov ft corpus result
for target in $targets; do
  log=$build/logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | tr -dc 0-9)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | tr -dc 0-9)
  corpus=$(grep -o 'corp: [0-9]*' "$log" | tail -n 1 | tr -dc 0-9)
  status=$(cat "$build/logs/$target.status")
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (see $log)"
    failed=1
  fi
  printf '%-20s %12s %8s %8s %8s %8s  %s\n' "$target" "${runs:--}" "${time:--}" "${cov:--}" "${ft:--}" \
    "${corpus:--}" "$result"
done
exit $failed
