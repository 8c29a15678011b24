#!/usr/bin/env bash
# Times `celdo sd` on big.xlsx against the floor of rewriting a workbook
# (inflate_scan -z 6: inflate every part and deflate it again) and prints the ratios:
#   sd replacing one rare value                  vs  the floor   (goal: at most 1.2x)
#   sd replacing 'e' in most of the text cells   vs  the floor   (goal: at most 2.0x)
# and, for the large replacement, peak memory (goal: at most 300 MB) and the
# saved file's size against the original (goal: at most 10% larger).
# Every run works on a fresh copy of big.xlsx, made outside the timing.
#
#   bench/sd/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# Data and inflate_scan come from bench/make_data.sh into bench/data/.
set -euo pipefail

needs=(big inflate_scan)
# The data folder becomes the working directory, so a relative binary path must be made absolute first.
(($#)) && set -- "$(realpath "$1")"
source "$(dirname "$0")/../common.sh"

work=sd_work.xlsx
trap 'rm -f "$work"' EXIT
# Column C holds unique texts "item-NNNNNN word", so this one matches one cell.
rare=("^item-123457 " "ITEM-123457 ")
# Every label of column C and most categories of column B hold an e.
large=("e" "E")

fresh() { cp big.xlsx "$work"; }
changed() {
  fresh
  "$celdo" sd "$@" "$work" | wc -l
}
echo "cells changed: rare $(changed "${rare[@]}"), large $(changed "${large[@]}")"

hyperfine -N -w 1 -r 10 --export-json "$results/sd_big.json" --output=null --prepare "cp big.xlsx $work" \
  -n "inflate_scan -z 6 big.xlsx" "./inflate_scan -z 6 $work" \
  -n "sd one rare value" "$celdo sd '${rare[0]}' '${rare[1]}' $work" \
  -n "sd most text cells" "$celdo sd '${large[0]}' '${large[1]}' $work"

ratio() {
  /usr/bin/python3 - "$results/sd_big.json" "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
def cpu(x):
    return x["user"] + x["system"]
b, c = r[0], r[int(sys.argv[2])]
ratio = c["median"] / b["median"]
print(f"{c['command']}: {c['median']:.3f} s median, {cpu(c):.3f} s CPU; "
      f"{b['command']}: {b['median']:.3f} s, {cpu(b):.3f} s CPU; "
      f"ratio {ratio:.3f}x wall, {cpu(c) / cpu(b):.3f}x CPU (goal {sys.argv[3]}x)"
      + ("" if ratio <= float(sys.argv[3]) else "  OVER GOAL"))
PY
}
ratio 1 1.2
ratio 2 2.0

fresh
peak_kb=$( { /usr/bin/time -v "$celdo" sd "${large[@]}" "$work" > /dev/null; } 2>&1 |
  awk -F': ' '/Maximum resident set size/ {print $2}')
old_size=$(stat -c %s big.xlsx)
new_size=$(stat -c %s "$work")
/usr/bin/python3 - "$peak_kb" "$old_size" "$new_size" <<'PY'
import sys
peak, old, new = int(sys.argv[1]) / 1024, int(sys.argv[2]), int(sys.argv[3])
growth = 100 * (new - old) / old
print(f"sd most text cells: peak memory {peak:.0f} MB (goal 300 MB){'  OVER GOAL' if peak > 300 else ''}; "
      f"saved {new:,} bytes vs {old:,} ({growth:+.1f}%, goal at most +10%){'  OVER GOAL' if growth > 10 else ''}")
PY
