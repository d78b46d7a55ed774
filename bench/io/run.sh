#!/usr/bin/env bash
# File-layer benchmark: the cost of an atomic commit (journal, three syncs) against a bare write
# and sync of the same bytes, for a one-record edit, a 16 KB block rewrite and a bulk change of
# 10 % of 10^6 records; syncs counted, journal sizes, medians.
#   bench/io/run.sh [BUILD_DIR] [RUNS]     (default: build 21)
# The scratch file lives in bench/data (a real disk: on tmpfs a sync costs nothing).
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
RUNS=${2:-21}
cmake --build "$B" --target bench_io >/dev/null
mkdir -p bench/data
"$B/bench/io/bench_io" bench/data "$RUNS"
