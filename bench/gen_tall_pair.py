#!/usr/bin/python3
"""Writes the new side of a million-row diff pair: a copy of tall.xlsx (made
by gen_tall.py) with rows deleted, rows inserted and cells changed, scattered
over the whole sheet "Data".

    /usr/bin/python3 bench/gen_tall_pair.py --old tall.xlsx --out tall_edited.xlsx
        [--changes 1000] [--deletes 100] [--inserts 100] [--seed S]

Deleted rows are never the first row of a shared formula group; inserted rows
are copies of other rows, formulas dropped and values kept, under a fresh id in
column A; changed cells are whole numbers in columns L and S (7 added). Rows
below an edit are renumbered, formulas included, so the copy reads as if the
rows had been deleted and inserted in a spreadsheet application. The edits
are listed in OUT with "_changes.txt" in place of ".xlsx". Same seed, same
bytes. It streams the sheet, in a minute or two for the default size.
"""
import argparse
import bisect
import os
import random
import re
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_tall import SHARED_BLOCK, entry  # noqa: E402  (the same package layout)

SHEET = "xl/worksheets/sheet1.xml"
ROW_NUMBER = re.compile(rb'<row r="(\d+)"')
FORMULA = re.compile(rb"<f[^>]*/>|<f[^>]*>.*?</f>")
ID_VALUE = re.compile(rb'(<c r="A\d+"[^>]*><v>)[^<]*(</v>)')


def cell_value(col):
    return re.compile(rb'(<c r="' + col + rb'\d+"[^>]*><v>)(\d+)(</v>)')


CHANGED_COLUMNS = [b"L", b"S"]
CHANGE = {c: cell_value(c) for c in CHANGED_COLUMNS}


def renumber(row, old, new):
    """The row with every reference to row `old` (cell names, formulas) moved to `new`."""
    if old == new:
        return row
    o = str(old).encode()
    n = str(new).encode()
    row = row.replace(b'<row r="%s"' % o, b'<row r="%s"' % n, 1)
    return re.sub(rb"(?<=[A-Z])" + o + rb"(?![0-9])", n, row)


def rows_of(stream, chunk=8 << 20):
    """The sheet XML as (text before the first row, rows, text after the last row)."""
    buf = b""
    head = None
    while True:
        data = stream.read(chunk)
        buf += data
        if head is None:
            at = buf.find(b"<row ")
            if at < 0 and data:
                continue
            head, buf = (buf[:at], buf[at:]) if at >= 0 else (buf, b"")
            yield ("head", head)
        parts = buf.split(b"</row>")
        buf = parts.pop()
        for p in parts:
            yield ("row", p + b"</row>")
        if not data:
            yield ("tail", buf)
            return


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--old", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--changes", type=int, default=1000)
    ap.add_argument("--deletes", type=int, default=100)
    ap.add_argument("--inserts", type=int, default=100)
    ap.add_argument("--seed", type=int, default=21210)
    a = ap.parse_args()
    rng = random.Random(a.seed)

    with zipfile.ZipFile(a.old) as z:
        with z.open(SHEET) as s:
            numbers = [int(m.group(1)) for kind, text in rows_of(s) if kind == "row"
                       for m in [ROW_NUMBER.search(text)] if m]
    last = numbers[-1]
    # Row 1 (headers) and the last row (named by the dimension) stay.
    candidates = [r for r in numbers[1:-1] if (r - 2) % SHARED_BLOCK != 0]
    deleted = set(rng.sample(candidates, a.deletes))
    kept = [r for r in numbers if r not in deleted]
    changed = {}
    for r in rng.sample([r for r in kept[1:]], a.changes):
        changed[r] = rng.choice(CHANGED_COLUMNS)
    # Each insertion goes after a kept row and copies another row.
    inserts = {}
    for k in range(a.inserts):
        after = rng.choice(kept[1:-1])
        inserts.setdefault(after, []).append((rng.choice(kept[1:]), 9_000_000 + k))
    copies = {src for group in inserts.values() for src, _ in group}

    # The new number of each kept row: rows deleted above it move it up, rows inserted above it down.
    dels = sorted(deleted)
    ins_after = sorted(r for r, group in inserts.items() for _ in group)

    def new_number(r):
        return r - bisect.bisect_left(dels, r) + bisect.bisect_left(ins_after, r)

    tmp = a.out + ".part"
    log = []
    with zipfile.ZipFile(a.old) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zout:
        # The rows to be copied, read first so that a copy can go above its source.
        sources = {}
        with zin.open(SHEET) as s:
            for kind, text in rows_of(s):
                if kind == "row":
                    m = ROW_NUMBER.search(text)
                    if m and int(m.group(1)) in copies:
                        sources[int(m.group(1))] = text
        for info in zin.infolist():
            if info.filename != SHEET:
                zout.writestr(entry(info.filename), zin.read(info.filename))
                continue
            with zin.open(SHEET) as s, zout.open(entry(info.filename), "w", force_zip64=True) as out:
                pending = []
                size = 0

                def put(b):
                    nonlocal size
                    pending.append(b)
                    size += len(b)
                    if size >= 8 << 20:
                        out.write(b"".join(pending))
                        pending.clear()
                        size = 0

                for kind, text in rows_of(s):
                    if kind != "row":
                        put(text)
                        continue
                    rn = int(ROW_NUMBER.search(text).group(1))
                    if rn in deleted:
                        log.append("deleted old row %d" % rn)
                        continue
                    nn = new_number(rn)
                    row = text
                    if rn in changed:
                        col = changed[rn]
                        row, count = CHANGE[col].subn(lambda m: m.group(1) + str(int(m.group(2)) + 7).encode()
                                                      + m.group(3), row, count=1)
                        if count:
                            log.append("changed %s%d (old row %d)" % (col.decode(), nn, rn))
                    put(renumber(row, rn, nn))
                    for k, (src, ident) in enumerate(inserts.get(rn, [])):
                        copy = FORMULA.sub(b"", sources[src])
                        copy = ID_VALUE.sub(lambda m: m.group(1) + str(ident).encode() + m.group(2), copy, count=1)
                        at = nn + 1 + k
                        put(renumber(copy, src, at))
                        log.append("inserted new row %d (a copy of old row %d)" % (at, src))
                out.write(b"".join(pending))
    os.replace(tmp, a.out)
    base = a.out[:-5] if a.out.endswith(".xlsx") else a.out
    with open(base + "_changes.txt", "w") as f:
        f.write("\n".join(log) + "\n")
    print("gen_tall_pair: %s, %d rows deleted, %d inserted, %d cells changed, last row %d -> %d"
          % (a.out, len(deleted), a.inserts, sum(1 for x in log if x.startswith("changed")), last,
             new_number(last)), file=sys.stderr)


if __name__ == "__main__":
    main()
