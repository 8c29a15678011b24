#!/usr/bin/env bash
# Times `celdo cat` against the reading floor and prints the ratios:
#   cat -n Data big.xlsx  and  cat -n Wide wide.xlsx  vs  inflate_scan of the same file
#     (goal: at most 2.0x wall time, peak memory at most 200 MB on big.xlsx)
#   cat big.xlsx (list mode, reads no sheet data; goal: under 20 ms)
#
#   bench/cat/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# Data and inflate_scan come from bench/make_data.sh into bench/data/.
set -euo pipefail

needs=(big wide inflate_scan)
source "$(dirname "$0")/../common.sh"


hyperfine -N -w 2 -r 10 --export-json "$results/cat_big.json" --output=null \
  "./inflate_scan big.xlsx" "$celdo cat -n Data big.xlsx"
hyperfine -N -w 3 -r 20 --export-json "$results/cat_wide.json" --output=null \
  "./inflate_scan wide.xlsx" "$celdo cat -n Wide wide.xlsx"
hyperfine -N -w 3 -r 30 --export-json "$results/cat_list.json" --output=null "$celdo cat big.xlsx"

ratio() {
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, cand = r[0]["median"], r[1]["median"]
print(f"{r[1]['command']}: {cand:.3f} s median; {r[0]['command']}: {base:.3f} s; ratio {cand / base:.2f}x")
PY
}
ratio "$results/cat_big.json"
ratio "$results/cat_wide.json"
/usr/bin/python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print(f\"{r['command']}: {r['median']*1000:.1f} ms median\")" "$results/cat_list.json"
for f in "big.xlsx Data" "wide.xlsx Wide"; do
  set -- $f
  peak=$(/usr/bin/time -v "$celdo" cat -n "$2" "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  echo "$celdo cat -n $2 $1: peak memory $((peak / 1024)) MB"
done
