#!/usr/bin/env bash
# The local SQL on the engine benchmark's tables (generated once by gen_dbf): searches against
# the scan floor, statement writes against the same writes by hand.
#   bench/sql/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
cmake --build "$B" --target gen_dbf bench_sql >/dev/null
DATA=bench/data
mkdir -p "$DATA"
for n in 100000 1000000; do
  t=$DATA/big$n.dbf
  [ -f "$t" ] || "$B/bench/engine/gen_dbf" "$t" "$n" "$DATA/big$n.csv"
  echo "== $n records"
  "$B/bench/sql/bench_sql" "$DATA" "big$n.dbf"
done
# Searches through an index against the scan, on an in-memory table of 10^6 records.
cmake --build "$B" --target bench_index >/dev/null
echo "== index plans"
"$B/bench/sql/bench_index"
