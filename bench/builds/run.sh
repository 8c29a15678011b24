#!/usr/bin/env bash
# Times two builds of celdo side by side on the everyday jobs, for a change
# that must not move the figures (a refactoring, a compiler upgrade):
#   cat -n Data big.xlsx, grep -r over many/ (200 workbooks), sd of one rare
#   value and of most text cells in big.xlsx, and diff of the 100,000-row pair
#   to the viewer's first frame. Prints NEW/OLD as a ratio of medians per job.
#
#   bench/builds/run.sh OLD_CELDO NEW_CELDO
#
# Data comes from bench/make_data.sh into bench/data/.
set -euo pipefail

(($# == 2)) || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
needs=(big many diff100k)
source "$(dirname "$0")/../common.sh" "$new"
py=/usr/bin/python3
out=$results/builds.json
work=sd_work.xlsx
trap 'rm -f "$work"' EXIT

# hyperfine runs the commands of one invocation back to back, so each job
# gets its own invocation with OLD and NEW next to each other.
bench() {  # NAME, then hyperfine options and the two commands
  local name=$1
  shift
  hyperfine -N -w 2 -r 10 --output=null --export-json "$results/builds_$name.json" "$@" >/dev/null
}
bench cat -n "old cat -n" "$old cat -n Data big.xlsx" -n "new cat -n" "$new cat -n Data big.xlsx"
bench grep -n "old grep -r" "$old grep -r 'zeum|QUVI' many" -n "new grep -r" "$new grep -r 'zeum|QUVI' many"
bench sd_rare --prepare "cp big.xlsx $work" \
  -n "old sd rare" "$old sd '^item-123457 ' 'ITEM-123457 ' $work" \
  -n "new sd rare" "$new sd '^item-123457 ' 'ITEM-123457 ' $work"
bench sd_many --prepare "cp big.xlsx $work" \
  -n "old sd many" "$old sd e E $work" -n "new sd many" "$new sd e E $work"
# The viewer needs a terminal: alternate the two builds in rounds so that
# both see the same machine.
for round in 1 2 3; do
  for which in old new; do
    bin=$old
    [[ $which == new ]] && bin=$new
    "$py" "$here/../diff/first_frame.py" --runs 4 --warmup 1 Summary -- "$bin" diff diff100k_old.xlsx diff100k_new.xlsx |
      tail -n1 >"$results/builds_diff_${which}_$round.json"
  done
done

"$py" - "$results" <<'PY'
import json, statistics, sys
res = sys.argv[1]
rows = []
for name in ["cat", "grep", "sd_rare", "sd_many"]:
    r = json.load(open(f"{res}/builds_{name}.json"))["results"]
    rows.append((r[0]["command"][4:], r[0]["median"], r[1]["median"]))
def frames(which):
    t = []
    for k in (1, 2, 3):
        t += json.loads(open(f"{res}/builds_diff_{which}_{k}.json").read())["times"]
    return statistics.median(t)
rows.append(("diff 100k first frame", frames("old"), frames("new")))
for job, o, n in rows:
    print(f"{job:24s} old {o:7.3f} s  new {n:7.3f} s  new/old {n / o:.3f}")
PY
