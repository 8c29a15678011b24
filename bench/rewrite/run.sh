#!/usr/bin/env bash
# Times SplicedRewrite on a generated sheet part of 1 GB with 500,000 small
# changes, on 4 threads and on 1, beside the floor of rewriting the part
# (inflate it whole, deflate it whole on one core at the same level 5) and
# inflate_scan -z 6, and prints wall time and peak memory (GNU time) as ratios.
#
#   bench/rewrite/run.sh [REWRITE_BENCH]   defaults to build/bench/bench/rewrite/rewrite_bench
#
# Build it with: cmake --preset release -B build/bench -DCELDO_BUILD_BENCH=ON && ninja -C build/bench rewrite_bench
# The part (about 190 MB) is written to bench/data/rewrite_1g.xlsx; inflate_scan comes from bench/make_data.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/bench/bench/rewrite/rewrite_bench}")
[[ -x $bin ]] || { echo "run.sh: no rewrite_bench at $bin" >&2; exit 1; }
"$root/bench/make_data.sh" inflate_scan
data=$root/bench/data
file=$data/rewrite_1g.xlsx
[[ -f $file ]] || "$bin" make "$file" 1024

# Prints "seconds kilobytes" of one run of the command.
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null
  cat "$log"
  rm -f "$log"
}

read -r t4 m4 < <(measure "$bin" splice "$file" 500000 4)
read -r t1 m1 < <(measure "$bin" splice "$file" 500000 1)
read -r tw mw < <(measure "$bin" whole "$file")
read -r tz mz < <(measure "$data/inflate_scan" -z 6 "$file")
printf '%-34s %8s %10s %12s %12s\n' run seconds 'peak MB' 'time/whole' 'mem/whole'
row() { awk -v n="$1" -v t="$2" -v m="$3" -v tw="$tw" -v mw="$mw" \
  'BEGIN { printf "%-34s %8.2f %10.0f %12.2f %12.3f\n", n, t, m / 1024, t / tw, m / mw }'; }
row "SplicedRewrite, 4 threads" "$t4" "$m4"
row "SplicedRewrite, 1 thread" "$t1" "$m1"
row "inflate + deflate whole, level 5" "$tw" "$mw"
row "inflate_scan -z 6" "$tz" "$mz"
