#!/usr/bin/env bash
# Times `celdo cat --all` of the million-row sheet (tall.xlsx) in a 120x40
# terminal: to the first complete frame (the shift hint drawn), side by side
# with inflate_scan of the file (goal: at most 1.2x), peak memory from GNU time
# (goal: at most 300 MB), and from pressing G until the sheet's last row shows
# (goal: at most 0.5 s). A run holds gigabytes: run one such benchmark at a time.
#
#   bench/tui/tall.sh [CELDO [RUNS]]    CELDO defaults to build/release/src/celdo, RUNS to 3
set -euo pipefail

needs=(tall inflate_scan)
source "$(dirname "$0")/../common.sh"
runs=${2:-3}
py=/usr/bin/python3

free -g | sed -n 2p | awk '$7 < 2 { print "tall.sh: less than 2 GB available, not started" > "/dev/stderr"; exit 1 }'
# The viewer shows the last row as cat prints it; its id (column A) starts the line.
id=$("$celdo" cat -n Data tall.xlsx | tail -n1 | cut -d, -f1)
[[ $id =~ ^[0-9]+$ ]] || { echo "tall.sh: the last row of tall.xlsx has no numeric id: '$id'" >&2; exit 1; }

hyperfine -N -w 1 -r "$runs" --export-json "$results/tui_tall_floor.json" \
  "./inflate_scan tall.xlsx" --output=null | grep -E "Time|Range"
"$py" "$root/bench/viewer_keys.py" --runs "$runs" --warmup 0 --timeout 300 \
  --step "first frame" "" 'behavior\.' --step G G "^[^\\w,]*$id," -- \
  /usr/bin/time -v -o "$results/tui_tall_time.txt" "$celdo" cat --all tall.xlsx \
  >"$results/tui_tall_keys.txt"
head -n -1 "$results/tui_tall_keys.txt"

"$py" - "$results" <<'PY'
import json, statistics, sys
res = sys.argv[1]
floor = json.load(open(f"{res}/tui_tall_floor.json"))["results"][0]["median"]
times = json.loads(open(f"{res}/tui_tall_keys.txt").read().splitlines()[-1])["times"]
first, end = (statistics.median(times[k]) for k in ("first frame", "G"))
peak = next(int(l.split(":")[1]) for l in open(f"{res}/tui_tall_time.txt") if "Maximum resident set size" in l) / 1024
print(f"tall cat --all: first frame {first:.2f} s; inflate_scan {floor:.2f} s; ratio {first / floor:.2f}x (goal <= 1.2x)")
print(f"  peak {peak:.0f} MB (goal <= 300 MB, last run); G to the last row {end:.3f} s (goal <= 0.5 s)")
PY
