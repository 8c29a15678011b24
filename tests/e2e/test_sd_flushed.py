"""celdo sd on big workbooks whose deflate streams hold the blocks other
writers leave: the empty stored blocks of sync flushes every 64 KB, 1 MB or
4 MB of text (as Excel writes), of full flushes, and stretches that do not
compress kept in stored blocks of up to 65,535 bytes (as Go's writer does).
A reuse of the old stream that shifts what follows an edit by a few bits
breaks every such block after it. Each edit runs on the held and on the
streamed path; after it every entry inflates, every untouched entry keeps its
stored bytes and celdo shows exactly the edit."""

import concurrent.futures
import os
import random
import string
import subprocess
import sys
import tempfile
import unittest
import zipfile

import recompress
from sd_checks import Edit, View, broad_value_edit, link_edit, rare_value_edit, run_edit
from sd_support import big_book, raw_entries
from target import WINDOWS

ROWS = 40000
SHEET = "xl/worksheets/sheet1.xml"
SST = "xl/sharedStrings.xml"
# Printable characters that XML keeps as they are: random runs of them
# deflate to about 82 % of their size, which the stored variant keeps stored.
NOISE = "".join(ch for ch in string.printable[:94] if ch not in "<>&\"'")
STORED_RATIO = 0.75

VARIANTS = {
    "sync-64K": dict(every=64 << 10),
    "sync-1M": dict(every=1 << 20),
    "sync-4M": dict(every=4 << 20),
    "full-1M": dict(every=1 << 20, full=True),
    "stored-64K": dict(every=64 << 10, stored_incompressible=True, stored_ratio=STORED_RATIO),
}
# Sheets from this many bytes are edited as they stream past; the sheet here is held by default.
PATHS = {"held": str(1 << 40), "streamed": "0"}


def flushable_book(path):
    """About 7.5 MB of sheet text and 3 MB of shared strings (big_book's rows,
    now and then a link), and, after the middle, runs of rows whose texts
    and formulas do not compress."""
    rng = random.Random(11)
    noisy = set(range(int(ROWS * 0.6), int(ROWS * 0.6) + 30)) | set(range(int(ROWS * 0.9), int(ROWS * 0.9) + 30))

    def more(ws, r):
        if r % 40 == 7:
            ws.write_url(r, 4, f"http://example.com/{r}", string=f"link {r}")
        if r in noisy:
            noise = "".join(rng.choice(NOISE) for _ in range(8000))
            ws.write_formula(r, 5, f'=LEN("{noise}")', None, len(noise))
            ws.write_string(r, 6, "".join(rng.choice(NOISE) for _ in range(30000)))

    return big_book(path, ROWS, more)


def edits(view):
    mid = ROWS // 2 + 1
    formula = f"B{mid}*2"
    out = [
        rare_value_edit(view),
        rare_value_edit(view, depth=0.75, tag="value-rare-late"),
        broad_value_edit(view),
        Edit("formula-rare", "Formula", ["-f", f"^B{mid}\\*2$", "(${0})"],
             lambda old: f"({old})" if old == formula else None, {("Data", f"D{mid}")}),
        link_edit(view),
    ]
    for edit in out:
        # openpyxl reads the result of the broad edit, which rewrites every part it touches.
        edit.openpyxl = edit.tag == "value-broad"
    return {edit.tag: edit for edit in out}


STATE = {}  # set before the workers fork: the folder, the view of the book, its edits


def check(variant, how, tag):
    edit = STATE["edits"][tag]
    source = os.path.join(STATE["dir"], f"{variant}.xlsx")
    env = dict(os.environ, CELDO_STREAM_EDITS_FROM=PATHS[how])
    problems, path, _ = run_edit(source, STATE["view"], edit, os.path.join(STATE["dir"], variant, how, tag),
                                 None, env=env)
    os.remove(path)
    return problems


class FlushedStreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = flushable_book(os.path.join(cls.tmp.name, "base.xlsx"))
        cls.layouts = {}
        for name, options in VARIANTS.items():
            cls.layouts[name] = recompress.recompress(base, os.path.join(cls.tmp.name, f"{name}.xlsx"), **options)
        # Every variant holds the same texts, which celdo shows alike.
        view = View(base, formulas=True, links=True, parts=True)
        STATE.update(dir=cls.tmp.name, view=view, edits=edits(view))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_variants_hold_the_blocks_meant(self):
        base = raw_entries(os.path.join(self.tmp.name, "base.xlsx"))
        for name, layouts in self.layouts.items():
            with self.subTest(name):
                entries = raw_entries(os.path.join(self.tmp.name, f"{name}.xlsx"))
                self.assertEqual([(e.name, e.crc, e.size) for e in entries], [(e.name, e.crc, e.size) for e in base])
                for old, new in zip(base, entries):
                    if old.name not in layouts:
                        self.assertEqual(old, new)
                sheet, sst = layouts[SHEET], layouts[SST]
                every = VARIANTS[name]["every"]
                self.assertGreaterEqual(sheet.empty, 7_000_000 // every)
                if name.startswith("stored"):
                    for part in (sheet, sst):
                        self.assertIn(65535, part.stored)
                        self.assertTrue(any(n < 65535 for n in part.stored))
                else:
                    self.assertEqual(sheet.stored + sst.stored, [])

    def test_the_command_line_rewrites_the_big_entries(self):
        out = os.path.join(self.tmp.name, "cli.xlsx")
        r = subprocess.run([sys.executable, recompress.__file__, os.path.join(self.tmp.name, "base.xlsx"), out,
                            "--every", "1M", "--full", "--stored-incompressible", "--min-size", "1M"],
                           capture_output=True, text=True, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(line.split(":")[0] for line in r.stderr.splitlines()), [SST, SHEET])
        with zipfile.ZipFile(out) as z:
            self.assertIsNone(z.testzip())

    def test_edits_keep_every_stream_whole(self):
        tags = list(STATE["edits"])
        self.assertEqual(tags, ["value-rare", "value-rare-late", "value-broad", "formula-rare", "link"])
        runs = [(v, how, tag) for v in VARIANTS for how in PATHS for tag in tags]
        if WINDOWS:
            # Under Wine each run of celdo.exe costs about a second: the stored variant shows the path works.
            runs = [run for run in runs if run[0] == "stored-64K"]
        workers = max(2, len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
        with concurrent.futures.ProcessPoolExecutor(workers) as pool:
            results = list(pool.map(check, *zip(*runs)))
        for (variant, how, tag), problems in zip(runs, results):
            with self.subTest(variant, path=how, edit=tag):
                if problems:
                    self.fail(f"{variant}, {how}, after {tag}:\n  " + "\n  ".join(p[:600] for p in problems))


if __name__ == "__main__":
    unittest.main()
