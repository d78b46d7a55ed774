#!/bin/sh
# Regenerates samples/FORNITOR.DB and .PX with pxlib (Debian's pxlib-dev).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../../samples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O1 -Wall -o "$tmp/px_sample" "$here/px_sample.c" -lpx
rm -f "$out/FORNITOR.DB" "$out/FORNITOR.PX"
"$tmp/px_sample" "$out/FORNITOR.DB" "$out/FORNITOR.PX"
echo "written $out/FORNITOR.DB"
