#!/usr/bin/env bash
# Table window benchmark: a 10^6-record table against a 10-record one, offscreen.
#   bench/window/run.sh [BUILD_DIR] [RUNS]     (default: build, 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
RUNS=${2:-7}
cmake --build "$B" --target gen_dbf bench_window >/dev/null
DATA=bench/data
mkdir -p "$DATA"
[ -f "$DATA/win1000000.dbf" ] || "$B/bench/engine/gen_dbf" "$DATA/win1000000.dbf" 1000000
[ -f "$DATA/win10.dbf" ] || "$B/bench/engine/gen_dbf" "$DATA/win10.dbf" 10
QT_QPA_PLATFORM=offscreen "$B/bench/window/bench_window" "$DATA" win1000000.dbf win10.dbf "$RUNS"
