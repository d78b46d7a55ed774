#!/usr/bin/env bash
# Paradox benchmarks: generates 10^5 and 10^6-record tables with pxlib (once), then runs
# bench_paradox on each (engine vs C loop vs pxlib walk, in one process, warm, medians).
#   bench/paradox/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
cmake --build "$B" --target bench_paradox >/dev/null
DATA=bench/data
mkdir -p "$DATA"
for n in 100000 1000000; do
  t=$DATA/pxbig$n.db
  [ -f "$t" ] || "$B/bench/paradox/bench_paradox" gen "$t" "$n"
  cat "$t" >/dev/null
  "$B/bench/paradox/bench_paradox" run "$t" 7
done
