#!/usr/bin/env bash
# Write figures of the dBASE engine against an older tree, in one run on the same table:
#   bench/writes/run.sh [BUILD_DIR] [BASE_TREE] [RUNS]
# BASE_TREE is a checkout of the older code (e.g. `git worktree add ../dbf-base 5974f17`); its
# engine is compiled here with this benchmark (its own build is not needed).
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
BASE=${2:-}
RUNS=${3:-7}
cmake --build "$B" --target gen_dbf bench_writes >/dev/null
DATA=bench/data
mkdir -p "$DATA"
n=1000000
[ -f "$DATA/big$n.dbf" ] || "$B/bench/engine/gen_dbf" "$DATA/big$n.dbf" "$n" "$DATA/big$n.csv"
if [ -n "$BASE" ]; then
  out="$B/bench/writes/bench_writes_base"
  src="$B/bench/writes/base-src"
  if [ ! -x "$out" ] || [ "$0" -nt "$out" ]; then
    rm -rf "$src" && mkdir -p "$src" && cp -r "$BASE/src/dbengine" "$src/"
    # The older Paradox code has a private member named like Table::refresh; renamed so it builds.
    sed -i 's/\bvoid refresh();/void remapAfterWrite();/; s/^void ParadoxTable::refresh() {/void ParadoxTable::remapAfterWrite() {/; s/^\(\s*\)refresh();/\1remapAfterWrite();/' \
      "$src/dbengine/paradox/ParadoxTable.cpp"
    c++ -O2 -g -DNDEBUG -std=c++20 -I"$src" -o "$out" bench/writes/bench_writes.cpp \
      $(ls "$src"/dbengine/*.cpp "$src"/dbengine/*/*.cpp)
  fi
fi
for round in 1 2; do
  echo "== round $round: this tree"
  "$B/bench/writes/bench_writes" "$DATA" "big$n.dbf" "$RUNS"
  if [ -n "$BASE" ]; then
    echo "== round $round: base tree"
    "$B/bench/writes/bench_writes_base" "$DATA" "big$n.dbf" "$RUNS"
  fi
done
