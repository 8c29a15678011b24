#!/usr/bin/env bash
# Times celdo against the reading floor (inflate_scan of the same files), each
# pair in one hyperfine run, and prints the ratios and peak memory:
#   cat -n Data big.xlsx          vs  inflate_scan big.xlsx   (goal: at most 1.2x, 64 MB)
#   cat -n Wide wide.xlsx         vs  inflate_scan wide.xlsx  (goal: at most 1.2x)
#   cat -n Data tall.xlsx         vs  inflate_scan tall.xlsx  (goal: at most 1.5x, 64 MB)
#   grep of a rare pattern in big.xlsx and tall.xlsx vs inflate_scan (goal: 64 MB)
#   grep -r 'zeum|QUVI' many      vs  inflate_scan of its 200 files in one call (goal: at most 1.2x)
# The floor holds each whole inflated part in memory, so its peak is no goal.
#
#   bench/scale/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# With BENCH_ONE_THREAD=1 in the environment each run also times celdo with
# CELDO_THREADS=1 (its one-thread path) beside the others.
# Data and inflate_scan come from bench/make_data.sh into bench/data/;
# tall.xlsx (1,000,000 rows) takes a minute or two to generate the first time.
set -euo pipefail

needs=(big wide many tall inflate_scan)
# The data folder becomes the working directory, so a relative binary path must be made absolute first.
(($#)) && set -- "$(realpath "$1")"
source "$(dirname "$0")/../common.sh"

one_thread=${BENCH_ONE_THREAD:-}
mapfile -t many_files < <(find many -name '*.xlsx' | sort)

# bench NAME WARMUPS RUNS FLOOR_ARGS -- CELDO_ARGS: one hyperfine run of the
# floor, celdo and, when asked, celdo on one thread.
bench() {
  local name=$1 warmup=$2 runs=$3
  shift 3
  local floor=() cmd=()
  while [[ $1 != -- ]]; do floor+=("$1"); shift; done
  shift
  cmd=("$@")
  local label="inflate_scan ${floor[*]}"
  ((${#floor[@]} > 1)) && label="inflate_scan ${floor[0]%%/*}/ (${#floor[@]} files)"
  local args=(-n "$label" "./inflate_scan ${floor[*]}"
    -n "celdo ${cmd[*]}" "$celdo ${cmd[*]}")
  [[ -n $one_thread ]] && args+=(-n "CELDO_THREADS=1 celdo ${cmd[*]}" "env CELDO_THREADS=1 $celdo ${cmd[*]}")
  hyperfine -N -w "$warmup" -r "$runs" --output=null --export-json "$results/scale_$name.json" "${args[@]}"
}

# The patterns match a handful of cells, so the time is all reading.
rare_big='item-12345[0-9] '
rare_tall='needle'
echo "matches: '$rare_big' in big.xlsx $("$celdo" grep "$rare_big" big.xlsx | wc -l)," \
  "'$rare_tall' in tall.xlsx $("$celdo" grep "$rare_tall" tall.xlsx | wc -l)," \
  "'zeum|QUVI' in many/ $("$celdo" grep -r 'zeum|QUVI' many | wc -l)"

bench cat_big 2 10 big.xlsx -- cat -n Data big.xlsx
bench cat_wide 3 20 wide.xlsx -- cat -n Wide wide.xlsx
bench cat_tall 1 3 tall.xlsx -- cat -n Data tall.xlsx
bench grep_big 2 10 big.xlsx -- grep "'$rare_big'" big.xlsx
bench grep_tall 1 3 tall.xlsx -- grep "'$rare_tall'" tall.xlsx
bench grep_many 3 20 "${many_files[@]}" -- grep -r "'zeum|QUVI'" many

ratio() {
  /usr/bin/python3 - "$results/scale_$1.json" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
goal = sys.argv[2]
def cpu(x):
    return x["user"] + x["system"]
base = r[0]
for cand in r[1:]:
    q = cand["median"] / base["median"]
    verdict = "" if goal == "-" else f" (goal {goal}x: {'met' if q <= float(goal) else 'MISSED'})"
    print(f"{cand['command']}: {cand['median']:.3f} s median, {cpu(cand):.3f} s CPU; "
          f"{base['command']}: {base['median']:.3f} s, {cpu(base):.3f} s CPU; "
          f"ratio {q:.2f}x wall, {cpu(cand) / cpu(base):.2f}x CPU{verdict}")
PY
}
echo
ratio cat_big 1.2
ratio cat_wide 1.2
ratio cat_tall 1.5
ratio grep_big -
ratio grep_tall -
ratio grep_many 1.2

# peak LABEL GOAL_MB COMMAND...: the maximum resident set size of one run.
peak() {
  local label=$1 goal=$2
  shift 2
  local kb
  kb=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  local verdict=""
  [[ $goal != - ]] && verdict=" (goal $goal MB: $( ((kb <= goal * 1024)) && echo met || echo MISSED))"
  echo "$label: peak memory $((kb / 1024)) MB$verdict"
}
echo
peak "inflate_scan big.xlsx" - ./inflate_scan big.xlsx
peak "celdo cat -n Data big.xlsx" 64 "$celdo" cat -n Data big.xlsx
peak "celdo cat -n Wide wide.xlsx" - "$celdo" cat -n Wide wide.xlsx
peak "inflate_scan tall.xlsx" - ./inflate_scan tall.xlsx
peak "celdo cat -n Data tall.xlsx" 64 "$celdo" cat -n Data tall.xlsx
peak "celdo grep '$rare_big' big.xlsx" 64 "$celdo" grep "$rare_big" big.xlsx
peak "celdo grep '$rare_tall' tall.xlsx" 64 "$celdo" grep "$rare_tall" tall.xlsx
peak "celdo grep -r 'zeum|QUVI' many" - "$celdo" grep -r 'zeum|QUVI' many
if [[ -n $one_thread ]]; then
  peak "CELDO_THREADS=1 celdo cat -n Data tall.xlsx" 64 env CELDO_THREADS=1 "$celdo" cat -n Data tall.xlsx
fi
