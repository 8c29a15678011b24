"""Damaged and hostile workbooks against every command that reads one.

Each case is made at test time (hostile.py) and run through cat, cat -n,
cat -f -n, grep, grep -l, diff and sd. Every run must give its exact message
and exit status, end within a second, stay under 200 MB, and write nothing:
sd works on a copy whose bytes, mtime and folder must stay as they were
unless it really replaced something.
"""

import dataclasses
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import hostile
from hostile import NS, Entry, book, pack, parts, rels, sheet, with_entry

CELDO = os.environ["CELDO"]
# Sanitizers slow the program several times over and keep freed memory in
# quarantine, so under them the limits only catch runaways, not small slips.
SANITIZED = os.environ.get("CELDO_SANITIZED") == "1"
LIMIT_SECONDS = 10.0 if SANITIZED else 1.0
LIMIT_MB = 1024 if SANITIZED else 200

TUI_FAILS = object()  # diff found something to show, and there is no terminal to show it on


@dataclasses.dataclass
class Unopenable:
    """The file is no readable workbook package."""


@dataclasses.dataclass
class Unreadable:
    """The package opens, but the named sheets cannot be read."""

    names: tuple = ("Sheet1",)
    bad: tuple = ("Sheet1",)


@dataclasses.dataclass
class Reads:
    """The workbook reads; `sheet` is printed as csv (formulas: with -f)."""

    csv: bytes = hostile.SHEET1_CSV
    formulas: bytes = hostile.SHEET1_FORMULAS
    names: tuple = ("Sheet1",)
    sheet: str = None
    grep: str = "{p} Sheet1 A1 [Value] alpha\n"  # hits of the pattern alpha
    sd: str = "{p} Sheet1 A1 [Value] alpha -> omega\n"

    def __post_init__(self):
        self.sheet = self.names[0] if self.sheet is None else self.sheet


def encode(text):
    """Bytes that are no UTF-8 travel in str as lone surrogates, as in file names."""
    return text.encode("utf-8", "surrogateescape")


def expected_runs(outcome, p):
    """(arguments, exit status, standard output) for each command on the file p."""
    opened = f"Error opening file {p}\n".encode()
    if isinstance(outcome, Unopenable):
        return [
            (["cat", p], 1, opened),
            (["cat", "-n", "Sheet1", p], 1, opened),
            (["cat", "-f", "-n", "Sheet1", p], 1, opened),
            (["grep", "alpha", p], 0, opened),
            (["grep", "-l", "alpha", p], 0, opened),
            (["diff", p, p], 1, TUI_FAILS),
        ]
    listing = encode("".join(n + "\n" for n in outcome.names))
    if isinstance(outcome, Unreadable):
        rows = "".join(f"Error getting rows from sheet {n} in file {p}\n" for n in outcome.bad).encode()
        first = outcome.bad[0]
        return [
            (["cat", p], 0, listing),
            (["cat", "-n", first, p], 1, f"Error reading sheet {first}\n".encode()),
            (["cat", "-f", "-n", first, p], 1, f"Error reading sheet {first}\n".encode()),
            (["grep", "alpha", p], 0, rows),
            (["grep", "-l", "alpha", p], 0, rows),
            (["diff", p, p], 0, b"No differences found.\n"),
        ]
    hits = encode(outcome.grep.format(p=p))
    return [
        (["cat", p], 0, listing),
        (["cat", "-n", outcome.sheet, p], 0, outcome.csv),
        (["cat", "-f", "-n", outcome.sheet, p], 0, outcome.formulas),
        (["grep", "alpha", p], 0, hits),
        (["grep", "-l", "alpha", p], 0, hits),
        (["diff", p, p], 0, b"No differences found.\n"),
    ]


def expected_sd(outcome, p):
    """What sd alpha omega prints on the file p, and whether it saves."""
    if isinstance(outcome, Unopenable):
        return f"Error opening file {p}\n".encode(), False
    if isinstance(outcome, Unreadable):
        return "".join(f"Error getting rows from sheet {n} in file {p}\n" for n in outcome.bad).encode(), False
    out = encode(outcome.sd.format(p=p))
    return out, bool(out)


MAXRSS = re.compile(rb"Maximum resident set size \(kbytes\): (\d+)")
ELAPSED = re.compile(rb"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):(\d+(?:\.\d+)?)")
CPU = re.compile(rb"(?:User|System) time \(seconds\): (\d+(?:\.\d+)?)")


def measured(args, cwd):
    """Runs celdo without a controlling terminal; (status, stdout, stderr, seconds, MB).
    The seconds are CPU time, which a busy machine does not stretch; a hang
    shows in the wall-clock time, which is held to a looser bound here."""
    stats = os.path.join(cwd, "..", "time.txt")
    r = subprocess.run(["/usr/bin/time", "-v", "-o", stats, CELDO, *args], capture_output=True, cwd=cwd,
                       start_new_session=True, timeout=120, check=False)
    with open(stats, "rb") as f:
        text = f.read()
    os.unlink(stats)
    h, m, s = ELAPSED.search(text).groups()
    wall = int(h or 0) * 3600 + int(m) * 60 + float(s)
    assert wall <= 10 * LIMIT_SECONDS, f"celdo {' '.join(args[:-1])} ran {wall:.1f} s"
    seconds = sum(float(x) for x in CPU.findall(text))
    return r.returncode, r.stdout, r.stderr, seconds, int(MAXRSS.search(text).group(1)) / 1024


def listing(folder):
    return sorted((e.name, e.stat().st_size, e.stat().st_mtime_ns) for e in os.scandir(folder))


# --- the cases -------------------------------------------------------------------

BASE = book()


def patched(data, old, new):
    assert old in data, old
    return data.replace(old, new, 1)


def truncations():
    return [(f"truncated at {n}", BASE[:n], Unopenable()) for n in (len(BASE) * k // 21 for k in range(1, 21))]


def entry_lie(name, **fields):
    """The base workbook with entry `name` written with some fields overridden."""

    def make(data):
        e = Entry(name, data)
        for k, v in fields.items():
            setattr(e, k, v(e) if callable(v) else v)
        return e

    return with_entry(name, make)


def local_offset_of_first_entry():
    """The base workbook whose sheet entry in the central directory points at the first local header."""
    cd = BASE.index(b"PK\x01\x02")
    at = BASE.index(b"xl/worksheets/sheet1.xml", cd) - 46  # central header of the sheet entry
    assert BASE[at:at + 4] == b"PK\x01\x02"
    return BASE[:at + 42] + b"\0\0\0\0" + BASE[at + 46:]


def bomb_case(declared):
    raw, crc, size = hostile.bomb_sheet(5 << 30)
    entries = [Entry(n, d) for n, d in parts() if n != "xl/worksheets/sheet1.xml"]
    entries.insert(4, Entry("xl/worksheets/sheet1.xml", raw=raw, crc=crc, size=size if declared is None else declared))
    return pack(entries, zip64=declared is None)


def duplicate(second_name):
    entries = [Entry(n, d) for n, d in parts()]
    entries.append(Entry(second_name, sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>other</t></is></c></row>')))
    return pack(entries)


def ole(extra=b""):
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + b"\x3E\x00\x03\x00\xFE\xFF\x09\x00"
    return header + b"\0" * (512 - len(header)) + extra + b"\0" * 1024


def billion_laughs(text_xml):
    entities = '<!ENTITY a0 "lol">' + "".join(
        f'<!ENTITY a{i} "{("&a" + str(i - 1) + ";") * 10}">' for i in range(1, 10))
    return f"<!DOCTYPE worksheet [{entities}]>" + text_xml


def deep(n):
    return "<x>" * n + "</x>" * n


def every_part(transform, **kw):
    return pack([Entry(n, transform(d.encode() if isinstance(d, str) else d)) for n, d in parts(**kw)])


def utf16(xml):
    return b"\xff\xfe" + ('<?xml version="1.0" encoding="UTF-16"?>' + xml).encode("utf-16-le")


def cell_sheet(*cells):
    return sheet("".join(cells))


HUGE = 100 << 20
NAMES = ("Esc&#27;c", "Bidi\u202Eabc", "Line&#10;feed", "Ctl&#1;x")
SHOWN = ("Esc\x1bc", "Bidi\u202Eabc", "Line\nfeed", "Ctl\x01x")
MANY = 10_000

ALPHA_ONLY = '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'


def many_sheets():
    names = [f"S{i}" for i in range(1, MANY + 1)]
    return book(sheets=[(n, sheet(ALPHA_ONLY)) for n in names])


def cases():
    c = truncations()
    c += [
        # --- the zip container
        ("central directory signature broken", patched(BASE, b"PK\x01\x02", b"PK\x01\x09"), Unopenable()),
        ("central directory offset past the end",
         BASE[:-6] + (len(BASE) + 1000).to_bytes(4, "little") + BASE[-2:], Unopenable()),
        ("sheet entry points at another entry's data", local_offset_of_first_entry(), Unreadable()),
        ("wrong CRC", entry_lie("xl/worksheets/sheet1.xml", crc=lambda e: e.crc ^ 1), Unreadable()),
        ("deflate stream cut short", entry_lie("xl/worksheets/sheet1.xml", raw=lambda e: e.raw[:len(e.raw) // 2]),
         Unreadable()),
        ("every entry encrypted", pack([Entry(n, d, flags=1) for n, d in parts()]), Unopenable()),
        ("sheet entry encrypted", entry_lie("xl/worksheets/sheet1.xml", flags=1), Unreadable()),
        ("declared size far below the real one",
         with_entry("xl/worksheets/sheet1.xml", lambda d: Entry("xl/worksheets/sheet1.xml", d, size=100),
                    sheets=[("Sheet1", sheet("".join(
                        f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 20000))))]),
         Unreadable()),
        ("deflate bomb, 5 GB declared", bomb_case(None), Unreadable()),
        ("deflate bomb, 1 KB declared", bomb_case(1024), Unreadable()),
        ("duplicate part name", duplicate("xl/worksheets/sheet1.xml"), Unopenable()),
        ("duplicate part name in other letter case", duplicate("xl/Worksheets/Sheet1.xml"), Unopenable()),
        ("entries named with .. and absolute paths",
         pack([Entry(n, d) for n, d in parts()] + [Entry("../../evil.xml", "<x/>"), Entry("/etc/evil.xml", "<x/>"),
                                                   Entry("xl/../../up.xml", "<x/>")]), Reads()),
        ("ZIP64 package", book(zip64=True), Reads()),
        ("compound file of an encrypted workbook", ole("EncryptionInfo".encode("utf-16-le")), Unopenable()),
        ("legacy binary workbook", b"\x09\x08\x10\x00\x00\x06\x05\x00" + b"\0" * 600, Unopenable()),
        ("HTML page", b"<html><body><table><tr><td>alpha</td></tr></table></body></html>\n", Unopenable()),
        ("CSV text", b"alpha,42\nhello,84\n", Unopenable()),
        ("empty file", b"", Unopenable()),
        # --- the XML inside
        ("entity expansion in a sheet",
         book(sheets=[("Sheet1", billion_laughs(cell_sheet(
             '<row r="1"><c r="A1" t="inlineStr"><is><t>&a9;</t></is></c></row>')))]), Unreadable()),
        ("entity expansion in the shared strings",
         book(sst=billion_laughs(f'<sst xmlns="{NS}"><si><t>&a9;</t></si></sst>')), Unreadable()),
        ("entity expansion in the workbook",
         book(workbook=billion_laughs(
             f'<workbook xmlns="{NS}" xmlns:r="{hostile.RNS}"><sheets>'
             '<sheet name="&a9;" sheetId="1" r:id="rId1"/></sheets></workbook>')), Unopenable()),
        ("undeclared prefixes",
         book(sheets=[("Sheet1", hostile.SHEET1.replace(f' xmlns="{NS}"', "").replace("<", "<x:")
                       .replace("<x:/", "</x:"))]), Reads()),
        ("elements nested 100,000 deep in a sheet",
         book(sheets=[("Sheet1", hostile.SHEET1.replace("</sheetData>", "</sheetData>" + deep(100_000)))]),
         Reads()),
        ("elements nested 100,000 deep in the workbook",
         book(workbook=hostile.workbook_xml(["Sheet1"]).replace("</sheets>", "</sheets>" + deep(100_000))),
         Reads()),
        ("elements nested 100,000 deep in the styles", book(styles=hostile.STYLES.replace(
            "</cellXfs>", "</cellXfs>" + deep(100_000))), Reads()),
        ("attribute value of 100 MB in a sheet",
         book(sheets=[("Sheet1", hostile.SHEET1.replace('<c r="B1">', f'<c r="B1" x="{"a" * HUGE}">'))]),
         Unreadable()),
        ("attribute value of 100 MB in the workbook",
         book(workbook=hostile.workbook_xml(["Sheet1"]).replace("<sheets>", f'<sheets x="{"a" * HUGE}">')),
         Reads()),
        ("non-UTF-8 bytes in a shared string",
         book(sst=encode(hostile.SST.replace("alpha", "al\udcffpha"))),
         Reads(csv=b"al\xffpha,42\nhello,84\n", formulas=b"al\xffpha,42\nhello,B1*2\n", grep="", sd="")),
        ("non-UTF-8 bytes in a sheet name",
         book(workbook=encode(hostile.workbook_xml(["Sh\udcfeet1"]))),
         Reads(names=("Sh\udcfeet1",), grep="{p} Sh\udcfeet1 A1 [Value] alpha\n",
               sd="{p} Sh\udcfeet1 A1 [Value] alpha -> omega\n")),
        ("byte order mark on every part", every_part(lambda d: b"\xef\xbb\xbf" + d), Reads()),
        # Only the parts read whole are decoded from UTF-16; the streamed ones are refused.
        ("UTF-16 parts", every_part(lambda d: utf16(d.decode())), Unreadable()),
        ("UTF-16 workbook part with calculation properties", book(workbook=utf16(
            hostile.workbook_xml(["Sheet1"]).replace("</sheets>", '</sheets><calcPr calcId="1"/>'))), Reads()),
        # --- what the XML says
        ("cell past the last column", book(sheets=[("Sheet1", cell_sheet(
            '<row r="1"><c r="XFE1"><v>1</v></c></row>'))]), Unreadable()),
        ("cell past the last row", book(sheets=[("Sheet1", cell_sheet(
            '<row r="1048577"><c r="A1048577"><v>1</v></c></row>'))]), Unreadable()),
        ("row 0", book(sheets=[("Sheet1", cell_sheet('<row r="0"><c><v>1</v></c></row>'))]), Unreadable()),
        ("cell in row 0", book(sheets=[("Sheet1", cell_sheet('<row r="1"><c r="A0"><v>1</v></c></row>'))]),
         Unreadable()),
        ("rows out of order", book(sheets=[("Sheet1", cell_sheet(
            '<row r="2"><c r="A2" t="inlineStr"><is><t>hello</t></is></c><c r="B2"><f>B1*2</f><v>84</v></c></row>',
            '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c></row>'))]), Reads()),
        ("style index out of range", book(sheets=[("Sheet1", hostile.SHEET1.replace(
            '<c r="B1">', '<c r="B1" s="4294967296000">').replace('<c r="B2">', '<c r="B2" s="2">'))]), Reads()),
        ("shared-string index out of range", book(sheets=[("Sheet1", hostile.SHEET1.replace(
            "<v>0</v>", "<v>7</v>"))]), Unreadable()),
        ("number format of thousands of sections", book(
            styles=hostile.STYLES.replace('formatCode="0.0"', f'formatCode="{"0;" * 5000}0"'),
            sheets=[("Sheet1", hostile.SHEET1.replace('<c r="B1">', '<c r="B1" s="1">'))]), Reads()),
        ("number format of 10,000 characters", book(
            styles=hostile.STYLES.replace('formatCode="0.0"', f'formatCode="0{"&quot;x&quot;" * 3333}"'),
            sheets=[("Sheet1", hostile.SHEET1.replace('<c r="B1">', '<c r="B1" s="1">'))]),
         Reads(csv=b"alpha,42" + b"x" * 3333 + b"\nhello,84\n", formulas=b"alpha,42" + b"x" * 3333 + b"\nhello,B1*2\n")),
        ("10,000 sheets", many_sheets(),
         Reads(csv=b"alpha\n", formulas=b"alpha\n", names=tuple(f"S{i}" for i in range(1, MANY + 1)), sheet="S5000",
               grep="".join(f"{{p}} S{i} A1 [Value] alpha\n" for i in range(1, MANY + 1)),
               sd="".join(f"{{p}} S{i} A1 [Value] alpha -> omega\n" for i in range(1, MANY + 1)))),
        ("sheet names with control and bidirectional characters",
         book(sheets=[(n, hostile.SHEET1) for n in NAMES]),
         Reads(names=SHOWN, grep="".join(f"{{p}} {n} A1 [Value] alpha\n" for n in SHOWN),
               sd="".join(f"{{p}} {n} A1 [Value] alpha -> omega\n" for n in SHOWN))),
        ("shared formula without its first cell", book(sheets=[("Sheet1", hostile.SHEET1.replace(
            "<f>B1*2</f>", '<f t="shared" si="0"/>'))]), Reads(formulas=hostile.SHEET1_CSV)),
        ("sheet relationship pointing at its own relationships part",
         book(workbook_rels=rels([("rId1", "worksheet", "_rels/workbook.xml.rels"),
                                  ("rIdS", "sharedStrings", "sharedStrings.xml")])), Unreadable()),
        ("sheet relationship pointing at the workbook", book(workbook_rels=rels([
            ("rId1", "worksheet", "workbook.xml"), ("rIdS", "sharedStrings", "sharedStrings.xml")])), Unreadable()),
        ("package relationship pointing at itself", pack(
            [Entry("_rels/.rels", rels([("rId1", "officeDocument", ".rels")]))] +
            [Entry(n, d) for n, d in parts() if n != "_rels/.rels"]), Unopenable()),
        ("sheet relationship pointing outside the package", book(workbook_rels=rels([
            ("rId1", "worksheet", "../../../../etc/passwd"), ("rIdS", "sharedStrings", "sharedStrings.xml")])),
         Unreadable()),
        ("sheet relationship to an external file", book(workbook_rels=rels([
            ("rId1", "worksheet", "file:///etc/passwd", "External"), ("rIdS", "sharedStrings", "sharedStrings.xml")])),
         Unreadable()),
        ("sheet XML cut short", book(sheets=[("Sheet1", hostile.SHEET1[:len(hostile.SHEET1) * 2 // 3])]),
         Unreadable()),
    ]
    return c


class RobustnessTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.worst = {}

    def check_limits(self, what, seconds, mb):
        self.assertLessEqual(seconds, LIMIT_SECONDS, f"{what}: {seconds:.2f} s")
        self.assertLessEqual(mb, LIMIT_MB, f"{what}: {mb:.0f} MB")

    def run_case(self, index, name, data, outcome):
        folder = os.path.join(self.tmp.name, str(index))
        os.makedirs(os.path.join(folder, "read"))
        os.makedirs(os.path.join(folder, "sd"))
        read = os.path.join(folder, "read", "book.xlsx")
        with open(read, "wb") as f:
            f.write(data)
        copy = os.path.join(folder, "sd", "book.xlsx")
        shutil.copy2(read, copy)
        before = listing(os.path.dirname(read))
        worst = (0.0, 0.0)
        for args, status, stdout in expected_runs(outcome, read):
            with self.subTest(case=name, args=args[:-1]):
                rc, out, err, seconds, mb = measured(args, os.path.dirname(read))
                worst = (max(worst[0], seconds), max(worst[1], mb))
                if stdout is TUI_FAILS:
                    self.assertEqual(rc, status, out)
                    self.assertTrue(out.startswith(b"Error running TUI: "), out[:300])
                else:
                    self.assertEqual((rc, out[:2000], err), (status, stdout[:2000], b""))
                    self.assertEqual(out, stdout)
                self.check_limits(name, seconds, mb)
                self.assertEqual(listing(os.path.dirname(read)), before, "the folder changed")

        with self.subTest(case=name, args="sd"):
            sd_before = listing(os.path.dirname(copy))
            stdout, saves = expected_sd(outcome, copy)
            rc, out, err, seconds, mb = measured(["sd", "alpha", "omega", copy], os.path.dirname(copy))
            worst = (max(worst[0], seconds), max(worst[1], mb))
            self.assertEqual((rc, out[:2000], err), (0, stdout[:2000], b""))
            self.assertEqual(out, stdout)
            self.check_limits(name, seconds, mb)
            if not saves:
                self.assertEqual(listing(os.path.dirname(copy)), sd_before, "sd wrote")
                with open(copy, "rb") as f:
                    self.assertTrue(f.read() == data, "sd changed the bytes")
            else:
                self.assertEqual([e[0] for e in listing(os.path.dirname(copy))], ["book.xlsx"], "a temp file stayed")
                r = subprocess.run([CELDO, "cat", "-n", outcome.sheet, copy], capture_output=True, check=False)
                self.assertEqual((r.returncode, r.stdout), (0, outcome.csv.replace(b"alpha", b"omega")))
        report = os.environ.get("CELDO_ROBUSTNESS_REPORT")
        if report:
            with open(report, "a") as f:
                f.write(f"{name}\t{type(outcome).__name__}\t{worst[0]:.2f}\t{worst[1]:.0f}\n")

    def test_cases(self):
        only = os.environ.get("CELDO_ROBUSTNESS_ONLY", "")
        for index, (name, data, outcome) in enumerate(cases()):
            if only in name:
                self.run_case(index, name, data, outcome)


if __name__ == "__main__":
    unittest.main()
