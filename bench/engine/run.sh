#!/usr/bin/env bash
# Engine benchmarks: generates 10^5 and 10^6-record tables (once), imports them into SQLite,
# runs bench_engine (engine vs C loop vs SQLite, in one process), then times tabrix-sql against
# GDAL's ogrinfo and the engine's bulk DELETE of 10 % of the records.
#   bench/engine/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build}
cmake --build "$B" --target gen_dbf bench_engine tabrix-sql >/dev/null
DATA=bench/data
mkdir -p "$DATA"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
for n in 100000 1000000; do
  t=$DATA/big$n.dbf
  [ -f "$t" ] || "$B/bench/engine/gen_dbf" "$t" "$n" "$DATA/big$n.csv"
  if [ ! -f "$DATA/big$n.sqlite" ]; then
    sqlite3 "$DATA/big$n.sqlite" <<SQL
CREATE TABLE big (ID INTEGER, NOME TEXT, COGNOME TEXT, CITTA TEXT, PROV TEXT, CAP TEXT, NASCITA TEXT, SALDO REAL, ATTIVO INTEGER, NOTE TEXT);
.mode csv
.import --skip 1 $DATA/big$n.csv big
SQL
  fi
  echo "== $n records"
  "$B/bench/engine/bench_engine" "$DATA" "big$n.dbf" "$DATA/big$n.sqlite"
  Q='SELECT * FROM "big'$n'.dbf" WHERE COGNOME LIKE "Ma%" ORDER BY CITTA'
  OQ="SELECT * FROM big$n WHERE COGNOME LIKE 'Ma%' ORDER BY CITTA"
  tt=$(for i in 1 2 3 4 5; do ms "$B/tools/tabrix-sql" "$DATA" "$Q"; done | median)
  to=$(for i in 1 2 3; do ms ogrinfo -ro -q -sql "$OQ" "$DATA/big$n.dbf"; done | median)
  echo "process: tabrix-sql CSV of prefix+ORDER BY ${tt} ms; ogrinfo -ro -q -sql ${to} ms; ogrinfo/tabrix-sql = $(awk "BEGIN {printf \"%.1f\", $to / ($tt > 0 ? $tt : 1)}")"
  dl=()
  for i in 1 2 3; do
    cp "$t" "$DATA/del.dbf"
    dl+=("$(ms "$B/tools/tabrix-sql" "$DATA" 'DELETE FROM "del.dbf" WHERE ID <= '$((n / 10)))")
  done
  echo "bulk DELETE of 10 %: $(printf '%s\n' "${dl[@]}" | median) ms (tabrix-sql, median of 3)"
  rm -f "$DATA/del.dbf"
done
