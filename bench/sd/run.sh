#!/usr/bin/env bash
# Times `celdo sd` on big.xlsx and on tall.xlsx (1,000,000 rows), and on
# their variants deflated again with a sync flush every 1 MB (as Excel
# writes; big-flush.xlsx, tall-flush.xlsx), side by side
# with the floors, in one hyperfine run a file, and prints the ratios:
#   sd of a few rare values   vs  inflate_scan FILE       (read every part; goal: at most 1.3x)
#   sd of most text cells     vs  inflate_scan -z 6 FILE  (rewrite every part; goal: at most 1.2x)
# then peak memory of both sd runs (GNU time; goal: at most 256 MB) and the
# broad run's saved size against the original (goal: at most 10% larger).
# Every run works on a fresh copy of the workbook, made outside the timing.
#
#   bench/sd/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# Data and inflate_scan come from bench/make_data.sh into bench/data/.
set -euo pipefail

needs=(big tall bigflush tallflush inflate_scan)
# The data folder becomes the working directory, so a relative binary path must be made absolute first.
(($#)) && set -- "$(realpath "$1")"
source "$(dirname "$0")/../common.sh"

work=sd_work.xlsx
trap 'rm -f "$work"' EXIT

# file, runs, rare pattern and replacement, broad pattern and replacement.
# big.xlsx: column C holds unique texts "item-NNNNNN word", so the rare one
# matches one cell; every label of column C and most categories of column B
# hold an e. tall.xlsx: six cells of column AD, far apart, hold "needle"; an
# e is in 4.1 million cells.
cases=(
  "big.xlsx 10 ^item-123457\\s ITEM-123457_ e E"
  "tall.xlsx 3 needle NEEDLE e E"
  "big-flush.xlsx 10 ^item-123457\\s ITEM-123457_ e E"
  "tall-flush.xlsx 3 needle NEEDLE e E"
)

ratio() {
  /usr/bin/python3 - "$1" "$2" "$3" "$4" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
def cpu(x):
    return x["user"] + x["system"]
c, b = r[int(sys.argv[2])], r[int(sys.argv[3])]
ratio = c["median"] / b["median"]
print(f"{c['command']}: {c['median']:.3f} s median, {cpu(c):.3f} s CPU; "
      f"{b['command']}: {b['median']:.3f} s, {cpu(b):.3f} s CPU; "
      f"ratio {ratio:.3f}x wall, {cpu(c) / cpu(b):.3f}x CPU (goal {sys.argv[4]}x)"
      + ("" if ratio <= float(sys.argv[4]) else "  OVER GOAL"))
PY
}

peak() {
  cp "$1" "$work"
  shift
  { /usr/bin/time -v "$celdo" sd "$@" "$work" > /dev/null; } 2>&1 | awk -F': ' '/Maximum resident set size/ {print $2}'
}

for case in "${cases[@]}"; do
  read -r file runs rare_pat rare_rep broad_pat broad_rep <<< "$case"
  cp "$file" "$work"
  rare_n=$("$celdo" sd "$rare_pat" "$rare_rep" "$work" | wc -l)
  cp "$file" "$work"
  broad_n=$("$celdo" sd "$broad_pat" "$broad_rep" "$work" | wc -l)
  reads=$(/usr/bin/python3 -c 'import sys, zipfile; print("yes" if zipfile.ZipFile(sys.argv[1]).testzip() is None else "NO")' "$work")
  echo "$file: cells changed: rare $rare_n, broad $broad_n; the broad run's result reads back: $reads"
  json="$results/sd_${file%.xlsx}.json"
  hyperfine -N -w 1 -r "$runs" --export-json "$json" --output=null --prepare "cp $file $work" \
    -n "inflate_scan $file" "./inflate_scan $work" \
    -n "inflate_scan -z 6 $file" "./inflate_scan -z 6 $work" \
    -n "sd rare values in $file" "$celdo sd '$rare_pat' '$rare_rep' $work" \
    -n "sd most text cells of $file" "$celdo sd '$broad_pat' '$broad_rep' $work"
  ratio "$json" 2 0 1.3
  ratio "$json" 3 1 1.2

  rare_kb=$(peak "$file" "$rare_pat" "$rare_rep")
  broad_kb=$(peak "$file" "$broad_pat" "$broad_rep")
  /usr/bin/python3 - "$file" "$rare_kb" "$broad_kb" "$(stat -c %s "$file")" "$(stat -c %s "$work")" <<'PY'
import sys
name, rare, broad, old, new = sys.argv[1], int(sys.argv[2]) / 1024, int(sys.argv[3]) / 1024, int(sys.argv[4]), int(sys.argv[5])
over = lambda mb: "  OVER GOAL" if mb > 256 else ""
growth = 100 * (new - old) / old
print(f"{name}: peak memory, rare values {rare:.0f} MB{over(rare)}, most text cells {broad:.0f} MB{over(broad)} "
      f"(goal 256 MB); saved {new:,} bytes vs {old:,} ({growth:+.1f}%, goal at most +10%)"
      + ("  OVER GOAL" if growth > 10 else ""))
PY
done
