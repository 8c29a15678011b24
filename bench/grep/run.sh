#!/usr/bin/env bash
# Times `celdo grep` against its two yardsticks and prints the ratios:
#   grep 'x7' big.xlsx         vs  cat -n Data big.xlsx   (goal: at most 1.2x)
#   grep -r 'zeum|QUVI' many/  vs  inflate_scan over the same 200 files (goal: at most 3x)
#
#   bench/grep/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# Data and inflate_scan come from bench/make_data.sh into bench/data/.
set -euo pipefail

needs=(big many inflate_scan)
source "$(dirname "$0")/../common.sh"

mapfile -t many_files < <(find many -name '*.xlsx' | sort)

hyperfine -N -w 2 -r 10 --export-json "$results/grep_big.json" --output=null \
  -n "cat -n Data big.xlsx" "$celdo cat -n Data big.xlsx" \
  -n "grep x7 big.xlsx" "$celdo grep x7 big.xlsx"
hyperfine -w 3 -r 20 --export-json "$results/grep_many.json" \
  -n "inflate_scan many (${#many_files[@]} files)" "./inflate_scan ${many_files[*]} > /dev/null" \
  -n "grep -r 'zeum|QUVI' many" "$celdo grep -r 'zeum|QUVI' many > /dev/null"

ratio() {
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
def cpu(x):
    return x["user"] + x["system"]
base, cand = r[0]["median"], r[1]["median"]
print(f"{r[1]['command']}: {cand:.3f} s median, {cpu(r[1]):.3f} s CPU; "
      f"{r[0]['command']}: {base:.3f} s, {cpu(r[0]):.3f} s CPU; "
      f"ratio {cand / base:.2f}x wall, {cpu(r[1]) / cpu(r[0]):.2f}x CPU")
PY
}
ratio "$results/grep_big.json"
ratio "$results/grep_many.json"
