#!/usr/bin/python3
"""Makes the folder pair for `diff DIR1 DIR2`: OUT/old is a copy of MANY, OUT/new
the same with 20 workbooks changed (one cell each, in the first sheet) and 5
left out, so that they exist in the old folder only. Deterministic.

    make_folder_pair.py MANY OUT"""

import pathlib
import shutil
import sys

import openpyxl


def main() -> int:
    many, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    if out.exists():
        shutil.rmtree(out)
    shutil.copytree(many, out / "old")
    shutil.copytree(many, out / "new")
    books = sorted(p.relative_to(out / "new") for p in (out / "new").rglob("*.xlsx"))
    for rel in books[3:200:10][:20]:
        wb = openpyxl.load_workbook(out / "new" / rel)
        ws = wb.worksheets[0]
        ws.cell(row=5, column=2).value = "changed for the benchmark"
        wb.save(out / "new" / rel)
    for rel in books[8:200:40][:5]:
        (out / "new" / rel).unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
