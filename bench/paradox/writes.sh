#!/usr/bin/env bash
# Paradox write figures on a keyed 10^6-record table (generated once with pxlib): a one-record
# edit and a bulk DELETE of 10 %, for this build and, when given, an older build's bench binary,
# in alternating rounds of one run.
#   bench/paradox/writes.sh [BUILD_DIR] [OLD_BUILD_DIR] [ROUNDS]
# The old build needs only its bench_paradox (with this file's bench_paradox.cpp copied in).
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
OLD=${2:-}
ROUNDS=${3:-3}
cmake --build "$B" --target bench_paradox >/dev/null
DATA=bench/data
mkdir -p "$DATA"
t=$DATA/pxkeyed1000000.db
[ -f "$t" ] || "$B/bench/paradox/bench_paradox" genkeyed "$t" 1000000
for r in $(seq "$ROUNDS"); do
  if [ -n "$OLD" ]; then
    echo "-- round $r, old build ($OLD)"
    "$OLD/bench/paradox/bench_paradox" writes "$t" 7
  fi
  echo "-- round $r, this build ($B)"
  "$B/bench/paradox/bench_paradox" writes "$t" 7
done
