#!/usr/bin/python3
"""Writes two workbooks of unrelated content for timing the alignment at its
worst: no row of one recurs in the other, only texts drawn from the same
pools (groups, months, short words) coincide by chance.

    /usr/bin/python3 bench/diff/gen_unrelated_pair.py --src DIR --out DIR [--old-rows N] [--new-rows N]

DIR of --src holds gen_workbooks.py. Writes unrelated_old.xlsx (10,000 rows by
default) and unrelated_new.xlsx (100,000 rows), same header, ids that never meet.
"""
import argparse
import os
import random
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--old-rows", type=int, default=10_000)
    ap.add_argument("--new-rows", type=int, default=100_000)
    ap.add_argument("--name", default="unrelated")
    a = ap.parse_args()
    sys.path.insert(0, a.src)
    import gen_workbooks as g  # noqa: E402  (found through --src)

    header = ["id", "group", "name", "count", "amount", "tag", "month", "ratio", "code", "ref"]
    os.makedirs(a.out, exist_ok=True)
    for side, rows, seed, first_id in (("old", a.old_rows, 424242, 1), ("new", a.new_rows, 171717, 5_000_001)):
        rng = random.Random(seed)
        pool = g.make_pool(rng, 200)
        data = [g.diff_row(rng, pool, first_id + i) for i in range(rows)]
        g.write_table(os.path.join(a.out, "%s_%s.xlsx" % (a.name, side)), header, data)
    print("written %s_old.xlsx, %s_new.xlsx to %s" % (a.name, a.name, a.out), file=sys.stderr)


if __name__ == "__main__":
    main()
