#!/usr/bin/env bash
# Times `celdo diff` of the million-row sheet (tall.xlsx) against its edited
# copy (tall_edited.xlsx: 1,000 cells changed, 100 rows deleted, 100 inserted)
# in a 120x40 terminal: to the viewer's first complete frame (the Summary tab,
# the shift hint drawn), side by side with inflate_scan of both files one after
# the other (goal: at most 1.0x), peak memory from GNU time (goal: at most
# 600 MB), then Tab until the sheet's tab shows its first lines and G until it
# shows the last row both files hold (goal: at most 0.5 s each). A run holds
# gigabytes: run one such benchmark at a time.
#
#   bench/diff/tall.sh [CELDO [RUNS]]    CELDO defaults to build/release/src/celdo, RUNS to 3
set -euo pipefail

needs=(tall tallpair inflate_scan)
source "$(dirname "$0")/../common.sh"
runs=${2:-3}
py=/usr/bin/python3

free -g | sed -n 2p | awk '$7 < 4 { print "tall.sh: less than 4 GB available, not started" > "/dev/stderr"; exit 1 }'
# The sheet's tab starts with the header row, unchanged, and ends with the
# rows of the last stretch; the last id (column A) of the new side that the
# old side holds too starts a line of it, whether or not its row changed.
header=$("$celdo" cat -n Data tall_edited.xlsx | head -n1 | cut -d, -f1-2 | sed 's/[][\.*^$+?(){}|]/\\&/g')
ids() { "$celdo" cat -n Data "$1" | tail -n 200 | cut -d, -f1 | grep -E '^[0-9]+$'; }
id=$(grep -Fx -f <(ids tall.xlsx) <(ids tall_edited.xlsx) | tail -n1 || true)
[[ -n $header && -n $id ]] || { echo "tall.sh: no header or no row id that both files end with" >&2; exit 1; }

hyperfine -N -w 1 -r "$runs" --export-json "$results/tall_floor.json" \
  "./inflate_scan tall.xlsx tall_edited.xlsx" --output=null | grep -E "Time|Range"
"$py" "$root/bench/viewer_keys.py" --runs "$runs" --warmup 0 --timeout 300 \
  --step "first frame" "" 'behavior\.' --step Tab '\t' "^[^\\w,]*$header," --step G G "^[^\\w,]*$id," -- \
  /usr/bin/time -v -o "$results/tall_time.txt" "$celdo" diff tall.xlsx tall_edited.xlsx \
  >"$results/tall_keys.txt"
head -n -1 "$results/tall_keys.txt"

"$py" - "$results" <<'PY'
import json, statistics, sys
res = sys.argv[1]
floor = json.load(open(f"{res}/tall_floor.json"))["results"][0]["median"]
times = json.loads(open(f"{res}/tall_keys.txt").read().splitlines()[-1])["times"]
first, tab, end = (statistics.median(times[k]) for k in ("first frame", "Tab", "G"))
peak = next(int(l.split(":")[1]) for l in open(f"{res}/tall_time.txt") if "Maximum resident set size" in l) / 1024
print(f"tall pair: first frame {first:.2f} s; inflate_scan of both {floor:.2f} s; ratio {first / floor:.2f}x (goal <= 1.0x)")
print(f"  peak {peak:.0f} MB (goal <= 600 MB, last run); Tab to the sheet's first lines {tab:.3f} s, "
      f"G to its last row {end:.3f} s (goal <= 0.5 s each)")
PY
