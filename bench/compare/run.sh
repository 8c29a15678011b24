#!/usr/bin/env bash
# Times the workbook comparison on the diff pairs and sets it beside the
# full-table reference alignment on the same grids.
#
#   bench/compare/run.sh [BUILD]   BUILD: a Release build folder configured with
#                                  -DCELDO_BUILD_BENCH=ON (default build/release)
#
# Data comes from bench/make_data.sh (diff and diff100k) into bench/data/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/compare/compare_bench
[[ -x $bench ]] || { echo "run.sh: no $bench (build compare_bench in a Release folder first)" >&2; exit 1; }
"$root/bench/make_data.sh" diff diff100k
data=$root/bench/data
results=$root/bench/results
mkdir -p "$results"

# One run with its peak memory: "job seconds peak_MB detail" plus CPU seconds.
measure() {
  /usr/bin/time -f "cpu %U+%S s" "$bench" "$@" 2>&1 | paste -sd' '
}

for size in 2k 10k 100k; do
  old=$data/diff${size}_old.xlsx new=$data/diff${size}_new.xlsx
  echo "== diff${size}"
  hyperfine -N -w 1 -r 5 --export-json "$results/compare_${size}.json" "$bench files $old $new" | grep -E "Time|Range"
  for job in read grids files; do echo "  $(measure $job "$old" "$new")"; done
  # The reference needs (n+1)(m+1) 64-bit costs: 800 MB at 10,000 rows, 80 GB at 100,000.
  [[ $size == 100k ]] || echo "  $(measure reference "$old" "$new")"
done

echo "== unrelated sheets (no row in common)"
echo "  $(measure unrelated 10000 10000)"
echo "  $(measure unrelated 2000 10000)"
echo "  $(measure grids "$data/diff2k_old.xlsx" "$data/diff10k_new.xlsx")"
echo "  $(measure grids "$data/diff10k_old.xlsx" "$data/diff100k_new.xlsx")"
