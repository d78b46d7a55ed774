#!/usr/bin/env bash
# Table window commands on big tables, offscreen: search, bulk delete, printed report.
#   bench/commands/run.sh [BUILD_DIR] [RUNS]     (default: build, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
RUNS=${2:-5}
cmake --build "$B" --target gen_dbf bench_commands >/dev/null
DATA=bench/data/commands
mkdir -p "$DATA"
[ -f "$DATA/big1000000.dbf" ] || "$B/bench/engine/gen_dbf" "$DATA/big1000000.dbf" 1000000
[ -f "$DATA/big100000.dbf" ] || "$B/bench/engine/gen_dbf" "$DATA/big100000.dbf" 100000
QT_QPA_PLATFORM=offscreen "$B/bench/commands/bench_commands" "$DATA" big1000000.dbf big100000.dbf "$RUNS"
