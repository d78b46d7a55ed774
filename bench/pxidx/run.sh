#!/usr/bin/env bash
# Paradox index benchmarks: builds a keyed table of N records (default 10^6) with one secondary
# index in memory, from the header templates of a real keyed table and its index pair, then
# times one change planned incrementally against the full rebuild the writer does today, and
# an exact search through the secondary index against a scan (medians, one process).
#   bench/pxidx/run.sh [BUILD_DIR] [N] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
N=${2:-1000000}
R=${3:-9}
cmake --build "$B" --target bench_pxidx >/dev/null
"$B/bench/pxidx/bench_pxidx" "$(cd .. && pwd)/shared/fixtures-real/paradoxdriver/joins" "$N" "$R"
# The table writer itself on the same generated table, against the table unkeyed and without
# indexes (files in a scratch folder).
cmake --build "$B" --target bench_pxtable >/dev/null
W=$(mktemp -d)
"$B/bench/pxidx/bench_pxtable" "$(cd .. && pwd)/shared/fixtures-real/paradoxdriver/joins" "$N" "$R" "$W/t"
rm -rf "$W"
