#!/usr/bin/env bash
# Times `celdo diff` to the viewer's first frame (a pseudo-terminal that sends
# "q" as soon as the first frame is drawn) against its yardsticks:
#   diff diff10k_old.xlsx diff10k_new.xlsx  vs  inflate_scan of both files (goal: under 0.35 s)
#   diff of two copies of many/ (20 changed, 5 one-sided)
#                                           vs  cat -n over every sheet of both folders (goal: at most 2x)
#   diff diff100k_old.xlsx diff100k_new.xlsx (goal: at most 1.0 s), also with CELDO_THREADS=1
#   diff unrelated_old.xlsx unrelated_new.xlsx, 10,000 against 100,000 rows of unrelated content
#                                           (goal: at most 5 s); both vs inflate_scan, with peak memory
#
#   bench/diff/run.sh [CELDO]    CELDO defaults to build/release/src/celdo
#
# Data and inflate_scan come from bench/make_data.sh into bench/data/. The
# million-row pair has a script of its own, bench/diff/tall.sh.
set -euo pipefail

needs=(diff diff100k manypair unrelated inflate_scan)
source "$(dirname "$0")/../common.sh"
py=/usr/bin/python3

echo "== diff of the 10,000-row pair"
hyperfine -N -w 3 -r 20 --export-json "$results/diff_floor.json" \
  "./inflate_scan diff10k_old.xlsx diff10k_new.xlsx" --output=null
"$py" "$here/first_frame.py" --runs 10 Summary -- "$celdo" diff diff10k_old.xlsx diff10k_new.xlsx \
  >"$results/diff10k_first_frame.txt"
head -n1 "$results/diff10k_first_frame.txt"

echo "== diff of two folders of 200 workbooks"
# The reading floor: every sheet of every workbook of both folders printed once.
loop=$results/diff_cat_loop.sh
{
  echo "#!/usr/bin/env bash"
  echo "set -e"
  while IFS= read -r f; do
    while IFS= read -r s; do
      printf '%q cat -n %q %q >/dev/null\n' "$celdo" "$s" "$f"
    done < <("$celdo" cat "$f")
  done < <(find many_pair/old many_pair/new -name '*.xlsx' | sort)
} >"$loop"
hyperfine -N -w 0 -r 3 --export-json "$results/diff_cat_loop.json" "bash $loop"
"$py" "$here/first_frame.py" --runs 5 "File Differences" -- "$celdo" diff many_pair/old many_pair/new \
  >"$results/diff_many_first_frame.txt"
head -n1 "$results/diff_many_first_frame.txt"

echo "== diff of the 100,000-row pair and of 10,000 against 100,000 unrelated rows"
hyperfine -N -w 3 -r 20 --export-json "$results/diff_floor_large.json" \
  "./inflate_scan diff100k_old.xlsx diff100k_new.xlsx" "./inflate_scan unrelated_old.xlsx unrelated_new.xlsx" \
  --output=null
"$py" "$here/first_frame.py" --runs 10 Summary -- "$celdo" diff diff100k_old.xlsx diff100k_new.xlsx \
  >"$results/diff100k_first_frame.txt"
head -n1 "$results/diff100k_first_frame.txt"
CELDO_THREADS=1 "$py" "$here/first_frame.py" --runs 10 Summary -- "$celdo" diff diff100k_old.xlsx diff100k_new.xlsx \
  >"$results/diff100k_first_frame_1thread.txt"
"$py" "$here/first_frame.py" --runs 3 --warmup 1 --timeout 120 Summary -- \
  "$celdo" diff unrelated_old.xlsx unrelated_new.xlsx >"$results/unrelated_first_frame.txt"
head -n1 "$results/unrelated_first_frame.txt"
# Peak memory of one run each, the viewer quit as soon as it has drawn.
for pair in diff100k unrelated; do
  "$py" "$here/first_frame.py" --runs 1 --warmup 0 --timeout 120 Summary -- /usr/bin/time -v \
    -o "$results/${pair}_time.txt" "$celdo" diff "${pair}_old.xlsx" "${pair}_new.xlsx" >/dev/null
done

"$py" - "$results" <<'PY'
import json, statistics, sys
res = sys.argv[1]
def median_json(name):
    return json.load(open(f"{res}/{name}"))["results"][0]["median"]
def first_frame(name):
    return statistics.median(json.loads(open(f"{res}/{name}").read().splitlines()[1])["times"])
floor10k, t10k = median_json("diff_floor.json"), first_frame("diff10k_first_frame.txt")
loop, tmany = median_json("diff_cat_loop.json"), first_frame("diff_many_first_frame.txt")
print(f"diff10k: first frame {t10k:.3f} s (goal < 0.35 s); inflate_scan floor {floor10k:.3f} s; ratio {t10k / floor10k:.1f}x")
print(f"folders: first frame {tmany:.3f} s; cat -n loop {loop:.3f} s; ratio {tmany / loop:.2f}x (goal <= 2x)")
floors = [r["median"] for r in json.load(open(f"{res}/diff_floor_large.json"))["results"]]
def peak(name):
    for line in open(f"{res}/{name}"):
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024
t100k, t100k1 = first_frame("diff100k_first_frame.txt"), first_frame("diff100k_first_frame_1thread.txt")
tun = first_frame("unrelated_first_frame.txt")
print(f"diff100k: first frame {t100k:.3f} s (goal <= 1.0 s), one thread {t100k1:.3f} s; "
      f"inflate_scan floor {floors[0]:.3f} s; ratio {t100k / floors[0]:.1f}x; peak {peak('diff100k_time.txt'):.0f} MB")
print(f"unrelated 10k vs 100k: first frame {tun:.3f} s (goal <= 5 s); inflate_scan floor {floors[1]:.3f} s; "
      f"ratio {tun / floors[1]:.0f}x; peak {peak('unrelated_time.txt'):.0f} MB")
PY
