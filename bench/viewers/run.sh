#!/usr/bin/env bash
# Times two builds of celdo side by side on the everyday viewer jobs, for a
# change to the viewers that must not cost anything: the time to the first
# complete frame (the shift hint drawn on the screen) and the peak memory of
#   cat --all big.xlsx
#   diff diff10k_old.xlsx diff10k_new.xlsx
#   diff diff100k_old.xlsx diff100k_new.xlsx
#   diff unrelated_old.xlsx unrelated_new.xlsx (10,000 vs 100,000 unrelated rows)
#   diff many_pair/old many_pair/new (two folders of workbooks)
# Prints per job the median first frame of each build, NEW/OLD, and both peaks.
#
#   bench/viewers/run.sh OLD_CELDO NEW_CELDO    (ROUNDS=5 by default)
#
# Data comes from bench/make_data.sh into bench/data/.
set -euo pipefail

(($# == 2)) || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
[[ -x $old ]] || { echo "run.sh: no celdo binary at $old" >&2; exit 1; }
needs=(big diff diff100k manypair unrelated)
source "$(dirname "$0")/../common.sh" "$new"
py=/usr/bin/python3
rounds=${ROUNDS:-5}
out=$results/viewers
rm -rf "$out" && mkdir -p "$out"

jobs=(cat_all diff10k diff100k unrelated folders)
declare -A args=(
  [cat_all]="cat --all big.xlsx"
  [diff10k]="diff diff10k_old.xlsx diff10k_new.xlsx"
  [diff100k]="diff diff100k_old.xlsx diff100k_new.xlsx"
  [unrelated]="diff unrelated_old.xlsx unrelated_new.xlsx"
  [folders]="diff many_pair/old many_pair/new"
)

frame() {  # FILE COMMAND...: one run to the first frame, its JSON appended to FILE
  local file=$1
  shift
  "$py" "$root/bench/viewer_keys.py" --runs 1 --warmup 0 --timeout 120 \
    --step frame '' 'behavior\.' -- "$@" | tail -n1 >>"$file"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Round 0 is the warm-up and is not kept. The two builds of a job run next to
# each other, and which goes first swaps every round, so that neither gains
# from always following the other.
for ((round = 0; round <= rounds; round++)); do
  order=(old new)
  ((round % 2)) && order=(new old)
  for job in "${jobs[@]}"; do
    for which in "${order[@]}"; do
      bin=$old
      [[ $which == new ]] && bin=$new
      file=$out/${job}_$which.jsonl
      ((round)) || file=/dev/null
      # shellcheck disable=SC2086 # the job's arguments are words without spaces
      frame "$file" "$bin" ${args[$job]}
    done
  done
done
# Peak memory of one run each, the viewer quit as soon as it has drawn.
for job in "${jobs[@]}"; do
  for which in old new; do
    bin=$old
    [[ $which == new ]] && bin=$new
    # shellcheck disable=SC2086
    frame /dev/null /usr/bin/time -f %M -o "$out/${job}_$which.peak" "$bin" ${args[$job]}
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

"$py" - "$out" "${jobs[@]}" <<'PY'
import json, statistics, sys
out, jobs = sys.argv[1], sys.argv[2:]
def median(job, which):
    times = [t for line in open(f"{out}/{job}_{which}.jsonl") for t in json.loads(line)["times"]["frame"]]
    return statistics.median(times), len(times)
def peak(job, which):
    return int(open(f"{out}/{job}_{which}.peak").read().split()[-1]) / 1024
print(f"{'job':10s} {'old':>9s} {'new':>9s} {'new/old':>8s} {'old peak':>10s} {'new peak':>10s}")
for job in jobs:
    (o, n_runs), (n, _) = median(job, "old"), median(job, "new")
    print(f"{job:10s} {o:7.3f} s {n:7.3f} s {n / o:8.3f} {peak(job, 'old'):7.1f} MB {peak(job, 'new'):7.1f} MB")
print(f"first frame: median of {n_runs} runs per build, alternated in rounds")
PY
