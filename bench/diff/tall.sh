#!/usr/bin/env bash
# Times `celdo diff` of the million-row sheet (tall.xlsx) against its edited
# copy (tall_edited.xlsx: 1,000 cells changed, 100 rows deleted, 100 inserted)
# to the viewer's first frame, with peak memory from GNU time, side by side
# with inflate_scan of both files (goal: first frame at most 12 s, peak at most
# 1.5 GB). A run holds gigabytes: run one such benchmark at a time.
#
#   bench/diff/tall.sh [CELDO [RUNS]]    CELDO defaults to build/release/src/celdo, RUNS to 3
set -euo pipefail

needs=(tall tallpair inflate_scan)
source "$(dirname "$0")/../common.sh"
runs=${2:-3}
py=/usr/bin/python3

free -g | sed -n 2p | awk '$7 < 4 { print "tall.sh: less than 4 GB available, not started" > "/dev/stderr"; exit 1 }'
hyperfine -N -w 1 -r "$runs" --export-json "$results/tall_floor.json" \
  "./inflate_scan tall.xlsx tall_edited.xlsx" --output=null | grep -E "Time|Range"
"$py" "$here/first_frame.py" --runs "$runs" --warmup 0 --timeout 300 Summary -- \
  /usr/bin/time -v -o "$results/tall_time.txt" "$celdo" diff tall.xlsx tall_edited.xlsx \
  >"$results/tall_first_frame.txt"
head -n1 "$results/tall_first_frame.txt"

"$py" - "$results" <<'PY'
import json, statistics, sys
res = sys.argv[1]
floor = json.load(open(f"{res}/tall_floor.json"))["results"][0]["median"]
times = json.loads(open(f"{res}/tall_first_frame.txt").read().splitlines()[1])["times"]
t = statistics.median(times)
peak = next(int(l.split(":")[1]) for l in open(f"{res}/tall_time.txt") if "Maximum resident set size" in l) / 1024
print(f"tall pair: first frame {t:.2f} s (goal <= 12 s); inflate_scan of both {floor:.2f} s; "
      f"ratio {t / floor:.1f}x; peak {peak:.0f} MB (goal <= 1536 MB, last run)")
PY
