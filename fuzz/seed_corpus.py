#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into fuzz/seeds/<target>/
(a scratch folder); fuzz/run.sh merges them into the committed corpus. Run it
again when fixtures change."""

import csv
import re
import hashlib
import struct
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "fuzz" / "seeds"
FIXTURES = ROOT / "tests" / "fixtures"
NUMFMT = ROOT.parent / "shared" / "conformance" / "numfmt" / "cases.tsv"
LIMIT = 64 * 1024


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if len(data) > LIMIT:
        return
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def workbooks():
    return sorted(p for p in FIXTURES.glob("*.xlsx") if p.stat().st_size <= LIMIT)


def main():
    for book in workbooks():
        put("fuzz_workbook", book.read_bytes())
        with zipfile.ZipFile(book) as z:
            # The same package as parts, "name\0content\0", which the target zips
            # itself; without the theme and document properties, which no reader opens.
            kept = [n for n in z.namelist() if not n.startswith(("xl/theme/", "docProps/"))]
            put("fuzz_workbook", b"".join(n.encode() + b"\0" + z.read(n) + b"\0" for n in kept))
            for name in z.namelist():
                data = z.read(name)
                if "worksheets/sheet" in name and name.endswith(".xml"):
                    for flags in (0x1C, 0x3C, 0x00):
                        put("fuzz_sheet_xml", bytes([flags]) + data)
                    put("fuzz_sheet_xml", b"\x03" + data)
                    for f in set(re.findall(rb"<f[^>]*>([^<]+)</f>", data)):
                        put("fuzz_formula", struct.pack("<hh", 1, 2) + f)
                elif name.endswith("sharedStrings.xml"):
                    put("fuzz_sheet_xml", b"\x01" + data)
                elif name.endswith("styles.xml"):
                    put("fuzz_sheet_xml", b"\x02" + data)
    if NUMFMT.exists():
        with NUMFMT.open(encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
                put("fuzz_numfmt", row["format"])
    for text in ["0.5", "-12.5", "1E+15", "1.23456789012346E-5", "100", "0.001"]:
        put("fuzz_numfmt", text)
    for formula in ["SUM(A1:B2)*$C$3", "Sheet2!A1+'My Sheet'!$B2", "\"A1\"&A1", "A:A", "1:3",
                    "INDIRECT(\"R1C1\",FALSE)", "XFD1048576+A1", "Table1[[#This Row],[Col]]", "a1+$b$2",
                    "_xlfn.LET(x,A1,x+1)", "LOG10(A1)", "#REF!+A1"]:
        for dr, dc in [(1, 1), (-1, 0), (1000000, 0), (0, -3)]:
            put("fuzz_formula", struct.pack("<hh", dr % 32768 if dr < 32768 else 32767, dc) + formula.encode())
    for markup in ["plain", "[red]red[-] back", "[\"r1\"]region[\"\"] out", "[yellow:blue:b]x[-:-:-]",
                   "escaped [red[] tag", "tab\there\tand", "wide 漢字 e\u0301 👩‍👩‍👧", "line\nbreak\r\nend",
                   "[#ff0000]rgb[white]", "long words that wrap at some width and more words"]:
        for lead in (b"\x00\x00", b"\x0a\x01", b"\x05\x03"):
            put("fuzz_markup", lead + markup.encode())
    for argv in [["cat", "book.xlsx"], ["cat", "-n", "Sheet1", "book.xlsx"], ["cat", "--all", "-f", "x.xlsx"],
                 ["diff", "-f", "--name=S", "a.xlsx", "b.xlsx"], ["grep", "-ilr", "pat", "dir"],
                 ["sd", "-n", "S", "a", "b", "c.xlsx"], ["help", "sd"], ["--help"], ["completion", "bash"],
                 ["completion", "zsh", "--no-descriptions"], ["__complete", "cat", "-"], ["__completeNoDesc", ""],
                 ["__complete", "sd", "--n"], ["catt"], ["version", "x"], ["touch", "--", "-x"], ["-h"]]:
        put("fuzz_cli", "\0".join(argv))
    for flags, pattern, templ, text in [(0, "a", "b", "banana"), (0, "(\\w+)@(\\w+)", "$2 at ${1}", "me@host x@y"),
                                        (1, "(?P<n>x)", "${n}$$", "XxX"), (0, "", "-", "abc"),
                                        (0, "a*", "[$0]", "baaac"), (0, "é", "e", "café É"),
                                        (0, "^|$", "|", "line"), (0, "\\b", "$1", "two words")]:
        put("fuzz_replace", bytes([flags]) + f"{pattern}\0{templ}\0{text}".encode())
    for seed in range(8):
        put("fuzz_writer", hashlib.sha256(bytes([seed])).digest() * 4)
    for data in writer_streams():
        put("fuzz_writer", data)


# fuzz_writer's draws for the big text's old stream and its changes, as
# compressChanged takes them. Six zero bytes first draw a sheet of one empty
# cell and one hyperlink, and no edits.
def b1(v):
    return bytes([v])


def b2(v):
    return bytes([v >> 8, v & 255])


def at(v):
    return bytes([v >> 16 & 255, v >> 8 & 255, v & 255])


def text(data):
    return bytes([len(data)]) + data


SYNC, FULL, BLOCK, PARTIAL, TWICE, STORED = range(6)


def zlib_stream(events, mem=0, strategy=0, end=0):
    """zlib at level 6 (draws of 0 give zlib's defaults); events are (offset, kind, extra draws)."""
    return (b1(0) + b1(0) + b1(mem) + b1(strategy) + b1(len(events)) +
            b"".join(at(offset) + b1(kind) + extra for offset, kind, extra in events) + b1(end))


def changes(anywhere=(), stored=()):
    """Changes at (offset, length, text), then at stored blocks (index, where, text), each
    a byte right before, at or right after one (where 0, 1, 4); then a patch at level 6,
    the old stream read in pieces of a few KB, a partial map that reaches nowhere."""
    out = b1(len(anywhere)) + b"".join(at(o) + b1(1) + b2(n) + text(t) for o, n, t in anywhere)
    out += b1(len(stored)) + b"".join(b1(1) + b1(i) + b1(1) + b1(0) + b1(w) + text(t) for i, w, t in stored)
    return out + b1(0) + b1(0) + b2(100) + at(0)


def writer_streams():
    big = b1(2) + b1(0)  # a text of 288 KB, all of it the sheet's
    prefix = b"\0" * 6
    # Huffman-only or RLE blocks of 128 symbols, so that stretches end close to their changes.
    huffman, rle, mem1 = 2, 3, 2
    yield (prefix + big + zlib_stream([(50000, SYNC, b""), (150000, TWICE, b""), (200000, PARTIAL, b""),
                                        (200100, BLOCK, b""), (250000, FULL, b"")], mem1, huffman) + b1(0) +
           changes([(10000, 10, b"x")], [(1, 4, b"B")]) + b1(3) + changes([(100000, 3, b"y")]) + b1(0))
    # Stored first in the stream, two of 65,535 bytes and a short one after a block ending
    # off a byte boundary, and an empty one last.
    yield (prefix + big + zlib_stream([(0, STORED, b1(2) + b2(300)), (100000, BLOCK, b""),
                                        (100000, STORED, b1(1) + b1(1))], mem1, rle, end=2) + b1(0) +
           changes([(66000, 1, b"")], [(4, 1, b"D")]) + b1(0))
    # libdeflate: stored blocks only at level 0; its own for bytes that do not compress at 12.
    yield prefix + big + b1(4) + b1(0) + b1(0) + changes([], [(1, 1, b"A")]) + b1(0)
    yield (prefix + b1(2) + b1(3) + at(100000) + at(100000) + b2(7) + b1(4) + b1(12) + b1(0) +
           changes([(60000, 4, b"n")]) + b1(0))
    # ISA-L at level 1, with sync and full flushes every 20 KB.
    yield (prefix + big + b1(6) + b1(1) + b1(11) + b"".join(at(20000 * k) + b1(1 + k % 2) for k in range(1, 12)) +
           b1(0) + changes([(70000, 2, b"i")], [(2, 1, b"C")]) + b1(0))
    # celdo's own pieces of 8 KB, joined with empty stored blocks.
    yield prefix + big + b1(7) + b1(6) + b1(1) + b2(0) + b1(0) + changes([(40000, 2, b"p")], [(1, 4, b"E")]) + b1(0)
    # Bytes after the final block.
    yield (prefix + big + zlib_stream([(150000, SYNC, b"")], mem1, huffman) + b1(7) + text(b"\0\xff\x12") +
           changes([(200000, 2, b"j")]) + b1(0))


if __name__ == "__main__":
    sys.exit(main())
