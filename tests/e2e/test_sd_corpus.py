"""celdo sd over every workbook of the real-world corpus (../shared/corpus):
on a copy of each, one rare value edit in the middle of its biggest sheet, a
broad one, every formula changed where it has formulas, and its hyperlinks
where it has them. After each edit every entry inflates, the entries whose
text did not change keep their stored bytes, celdo reads every sheet and shows
exactly the edit, openpyxl still reads what it read before, and LibreOffice
reads a sample of the results. Workbooks written by other programs hold what
our own writers never make, such as the empty stored blocks of Excel's sync
flushes, which a reuse of the old stream must keep byte-aligned."""

import concurrent.futures
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from sd_checks import (RARE_SUFFIX, View, broad_value_edit, examples, formula_edit, link_edit, openpyxl_loads,
                       rare_value_edit, ref, run_edit)
from sd_support import SHARED
from target import WINDOWS

CORPUS = os.path.join(SHARED, "corpus")
FILES = os.path.join(CORPUS, "files")

# (file, edit) -> why celdo declines it. A declined edit must say so (an
# "Error" line or a non-zero status) and leave the copy as it was; one that
# succeeds fails the test until its row is removed here.
KNOWN = {
    ("003-xlsxstream-big.xlsx", "link"):
        "its sheet holds 65,530 hyperlinks, and sd writes a hyperlink only in a sheet of at most 65,529 "
        "(kMaxHyperlinks); it says 'Error setting cell hyperlink' for each and saves nothing",
}

# Rare edits opened in LibreOffice too: Excel's big sheets, with stored
# blocks in their streams, and a few smaller books of other writers.
LIBREOFFICE = [
    "004-umya-aaa-large-string.xlsx",
    "009-umya-issue-233.xlsx",
    "014-miniexcel-test10-000x10.xlsx",
    "125-umya-aaa.xlsx",
    "194-openpyxl-sample.xlsx",
]

# Under Wine each run of celdo.exe costs about a second: there the workbooks
# whose streams hold stored blocks, and a few others, show the path works.
WINDOWS_SAMPLE = LIBREOFFICE + ["007-miniexcel-testissue772.xlsx", "019-xlwings-single-sheet-many-rows.xlsx",
                                "154-openpyxl-hyperlink.xlsx"]


def manifest():
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as fh:
        return {row["file"]: row for row in csv.DictReader(fh, delimiter="\t")}


def edits_for(view, features):
    """(tag, edit or the reason there is none) for one workbook. Whether a
    reuse of the old stream goes wrong at a stored block depends on where the
    changed stretch ends, so the rare edit is made at two places, each alone."""
    none = "no sheet shows a text of its own (the sheets are empty, or show formula results or line breaks)"
    out = [("value-rare", rare_value_edit(view) or none),
           ("value-rare-late", rare_value_edit(view, depth=0.75, tag="value-rare-late") or none),
           ("value-broad", broad_value_edit(view))]
    if view.has_formulas():
        out.append(("formula-broad", formula_edit()))
    if "hyperlinks" in features:
        out.append(("link", link_edit(view) or "no hyperlink that an edit could change and keep pointing where it did"))
    return out


def check_book(name, features, work, keep):
    """Runs every edit on copies of one workbook. Returns (name, seconds,
    {tag: (problems, or the reason it did not run, as a str)}, {tag: kept copy})."""
    began = time.monotonic()
    source = os.path.join(FILES, name)
    view = View(source, formulas=True, links="hyperlinks" in features, parts=True)
    if view.error:
        return name, time.monotonic() - began, {"open": [view.error]}, {}
    before = openpyxl_loads(source)
    results, kept = {}, {}
    for tag, edit in edits_for(view, features):
        if isinstance(edit, str):
            results[tag] = edit
            continue
        folder = os.path.join(work, name, tag)
        problems, path, r = run_edit(source, view, edit, folder, before)
        reason = KNOWN.get((name, tag))
        if reason is not None:
            problems = declined(source, path, r, reason)
        results[tag] = problems
        if tag == "value-rare" and name in keep and not problems:
            kept[tag] = (path, edit.args[1], edit.cells, edit.text)  # the sheet, the cells, their old text
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return name, time.monotonic() - began, results, kept


def changed_fields(old, new, sheet):
    """{(sheet, ref): (old, new)} between two CSV files of LibreOffice, whose
    fields may hold line breaks."""
    with open(old, encoding="utf-8", newline="") as a, open(new, encoding="utf-8", newline="") as b:
        x, y = list(csv.reader(a)), list(csv.reader(b))
    out = {}
    for r in range(max(len(x), len(y))):
        p, q = x[r] if r < len(x) else [], y[r] if r < len(y) else []
        for c in range(max(len(p), len(q))):
            u, v = p[c] if c < len(p) else "", q[c] if c < len(q) else ""
            if u != v:
                out[(sheet, ref(r, c))] = (u, v)
    return out


def declined(source, path, r, reason):
    with open(source, "rb") as a, open(path, "rb") as b:
        untouched = a.read() == b.read()
    said = r is not None and (r.returncode > 0 or any(line.startswith("Error") for line in r.stdout.split("\n")))
    if said and untouched:
        return []
    return [f"listed in KNOWN ({reason}), but sd " +
            ("left it untouched without a word" if untouched else "changed the file") +
            (f": {r.stdout[-300:]}" if r is not None else "")]


@unittest.skipUnless(os.path.isdir(FILES), f"no workbook corpus at {CORPUS}")
class CorpusRoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.manifest = manifest()
        names = sorted(n for n in os.listdir(FILES) if not n.startswith("."))
        if WINDOWS:
            names = [n for n in names if n in WINDOWS_SAMPLE]
        # The biggest first, so that no long one is left to run alone at the end.
        names.sort(key=lambda n: -os.path.getsize(os.path.join(FILES, n)))
        workers = max(2, len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
        began = time.monotonic()
        with concurrent.futures.ProcessPoolExecutor(workers) as pool:
            jobs = [pool.submit(check_book, n, cls.manifest.get(n, {}).get("features", ""), cls.tmp.name,
                                set(LIBREOFFICE)) for n in names]
            cls.results = [job.result() for job in jobs]
        took = time.monotonic() - began
        slowest = sorted(cls.results, key=lambda x: -x[1])[:3]
        print(f"\n{len(names)} workbooks in {took:.0f} s on {workers} workers; slowest: "
              + ", ".join(f"{n} {t:.1f} s" for n, t, _, _ in slowest), file=sys.stderr)
        ran, clean, none = {}, {}, {}
        for _, _, results, _ in cls.results:
            for tag, problems in results.items():
                counts = none if isinstance(problems, str) else ran
                counts[tag] = counts.get(tag, 0) + 1
                if not isinstance(problems, str) and not problems:
                    clean[tag] = clean.get(tag, 0) + 1
        print("edits made (clean of all made): " + ", ".join(f"{t} {clean.get(t, 0)} of {n}" for t, n in ran.items())
              + "; without an edit to make: " + ", ".join(f"{t} {n}" for t, n in none.items()), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_edit_round_trips(self):
        for name, _, results, _ in self.results:
            for tag, problems in results.items():
                with self.subTest(name, edit=tag):
                    if isinstance(problems, str):
                        self.skipTest(problems)
                    if problems:
                        self.fail(f"{name} after {tag}:\n  " + "\n  ".join(p[:600] for p in problems))

    def test_known_refusals_are_current(self):
        names = {name for name, _, _, _ in self.results}
        self.assertEqual([k for k in KNOWN if k[0] not in names and not WINDOWS], [],
                         "KNOWN lists workbooks that are not in the corpus")

    def test_the_originals_are_untouched(self):
        for name, _, _, _ in self.results:
            with self.subTest(name):
                with open(os.path.join(FILES, name), "rb") as fh:
                    self.assertEqual(hashlib.sha256(fh.read()).hexdigest(), self.manifest[name]["sha256"])

    def test_zz_libreoffice_reads_the_rare_edits(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("LibreOffice is not installed")
        kept = {name: k["value-rare"] for name, _, _, k in self.results if "value-rare" in k}
        if not kept:
            self.skipTest("none of the sampled workbooks was edited without fault")
        folder = os.path.join(self.tmp.name, "lo")
        os.makedirs(folder)
        inputs = []
        for name, (path, _, _, _) in kept.items():
            inputs.append(shutil.copyfile(os.path.join(FILES, name), os.path.join(folder, "old-" + name)))
            inputs.append(shutil.copyfile(path, os.path.join(folder, "new-" + name)))
        out = os.path.join(folder, "csv")
        r = subprocess.run([soffice, f"-env:UserInstallation=file://{self.tmp.name}/lo-profile", "--headless",
                            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                            "--outdir", out, *inputs], capture_output=True, text=True, timeout=300, check=False)
        for name, (_, sheet, cells, text) in kept.items():
            with self.subTest(name):
                stem = os.path.splitext(name)[0]
                old, new = (os.path.join(out, f"{side}-{stem}-{sheet}.csv") for side in ("old", "new"))
                self.assertTrue(os.path.exists(new), r.stdout + r.stderr)
                changes = changed_fields(old, new, sheet)
                self.assertEqual(set(changes), cells, examples(changes.items()))
                # LibreOffice writes numbers as it holds them: the old text is celdo's.
                for cell, (_, now) in changes.items():
                    self.assertEqual(now, text + RARE_SUFFIX, cell)


if __name__ == "__main__":
    unittest.main()
