#!/usr/bin/python3
"""Writes one more diff pair with the shared benchmark generator's recipe.

    /usr/bin/python3 bench/gen_diff_pair.py --src DIR --out DIR [--rows N] [--name NAME] [--seed S]

DIR of --src holds gen_workbooks.py. The pair has the same edits as diff10k_*:
1% of the cells changed, 50 rows deleted, 50 inserted, one column inserted at E,
the edits listed in NAME_changes.txt. Defaults: 100,000 rows named diff100k.
"""
import argparse
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--name", default=None)
    ap.add_argument("--seed", type=int, default=100100)
    a = ap.parse_args()
    sys.path.insert(0, a.src)
    import gen_workbooks  # noqa: E402  (found through --src)

    name = a.name or ("diff%dk" % (a.rows // 1000) if a.rows % 1000 == 0 else "diff%d" % a.rows)
    os.makedirs(a.out, exist_ok=True)
    gen_workbooks.gen_diff(a.out, name, a.rows, a.seed)
    print("written %s_old.xlsx, %s_new.xlsx to %s" % (name, name, a.out), file=sys.stderr)


if __name__ == "__main__":
    main()
