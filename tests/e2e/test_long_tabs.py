"""Tabs of a few thousand lines in the viewers of cat --all and diff: G shows
the last line at the bottom of the page, j and k scroll from there, g goes back
to the first; in a pseudo-terminal read back through a terminal emulator."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import xlsxwriter

from target import needs_pty
from terminal_support import Terminal

BENCH = os.path.join(os.environ["CELDO_SOURCE_DIR"], "bench")
CELDO = os.environ["CELDO"]

ROWS = 4000  # data rows below the header
# The last rows hold what makes a line more than one column a byte: wide
# characters, and a line break inside a cell, which the viewer shows escaped.
NAMES = {ROWS - 1: "東京 %d" % (ROWS - 1), ROWS: "two\nlines"}


def name(i):
    return NAMES.get(i, "name %d" % i)


def data_rows():
    """The header and the rows: id, name, quantity."""
    return [["id", "name", "qty"]] + [[i, name(i), 3 * i] for i in range(1, ROWS + 1)]


def cat_line(i):
    """Row i's line as the viewer shows it."""
    text = name(i)
    if "\n" in text:
        text = '"%s"' % text.replace("\n", "\\n")
    return "%d,%s,%d" % (i, text, 3 * i)


# The new side of the comparison: a cell changed at the top and in the last
# row, row 1500 deleted, and near the end, within a page of the last row, a
# row deleted and another inserted, so that the tab's lines stop matching the
# rows of either side.
CHANGED = {10: 0, ROWS: 3 * ROWS + 1}
DELETED = (1500, ROWS - 10)
INSERTED_AFTER = ROWS - 5
INSERTED = [9001, "inserted", 1]


def edited_rows():
    rows = data_rows()
    for i, qty in CHANGED.items():
        rows[i][2] = qty
    rows.insert(INSERTED_AFTER + 1, INSERTED)
    for i in sorted(DELETED, reverse=True):
        del rows[i]
    return rows


def diff_lines():
    """The lines of the sheet's tab in the comparison."""
    lines = ["id,name,qty"]
    for i in range(1, ROWS + 1):
        line = cat_line(i)
        if i in DELETED:
            line = ",".join("-" + field for field in line.split(","))
        elif i in CHANGED:
            line = line.rsplit(",", 1)[0] + ",-%d +%d" % (3 * i, CHANGED[i])
        lines.append(line)
        if i == INSERTED_AFTER:
            lines.append(",".join("+%s" % field for field in INSERTED))
    return lines


def write_book(path, rows):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Data")
    for r, row in enumerate(rows):
        sheet.write_row(r, 0, row)
    book.add_worksheet("Same").write_string(0, 0, "x")
    book.close()


@needs_pty
class LongTabTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.old = os.path.join(cls.dir, "old.xlsx")
        cls.new = os.path.join(cls.dir, "new.xlsx")
        write_book(cls.old, data_rows())
        write_book(cls.new, edited_rows())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def start(self, *args):
        term = Terminal(*args)
        self.addCleanup(term.close)
        term.wait_for("behavior.")
        return term

    def page(self, term):
        """The lines of the page: below the tab bar, above the key hints,
        without the scroll marks either side."""
        display = term.screen.display
        hints = next(i for i, line in enumerate(display) if "Tab: Switch tab" in line)
        return [line[3:-3].rstrip() for line in display[1:hints]]

    def until_page(self, term, expected, what, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.page(term) == expected:
                return
            term.pump(0.05)
        self.assertEqual(self.page(term), expected, what)

    def walk(self, term, lines):
        """G, then j at the end (which stays), k, j and g, on the tab shown."""
        height = len(self.page(term))
        self.assertLess(height, len(lines))
        term.send("G")
        self.until_page(term, lines[-height:], "G: the last line at the bottom of a full page")
        # Were j to scroll past the last line, k would bring that line back to the bottom.
        term.send("jk")
        self.until_page(term, lines[-height - 1:-1], "j at the end, then k: one line up")
        term.send("j")
        self.until_page(term, lines[-height:], "j: the last line again")
        term.send("g")
        self.until_page(term, lines[:height], "g: the first line at the top")
        self.assertEqual(term.quit(), 0)

    def test_cat_all(self):
        term = self.start("cat", "--all", self.old)
        self.walk(term, ["id,name,qty"] + [cat_line(i) for i in range(1, ROWS + 1)])

    def test_cat_all_of_many_small_sheets(self):
        # Each sheet is held as a table of its texts: what a table needs only
        # while its sheet is read must not stay with it, or 300 tabs would
        # take gigabytes (8 MB a sheet, before this was found).
        path = os.path.join(self.dir, "many.xlsx")
        book = xlsxwriter.Workbook(path)
        for k in range(300):
            book.add_worksheet("S%d" % k).write_row(0, 0, ["a%d" % k, k])
        book.close()
        term = self.start("cat", "--all", path)
        self.assertEqual(term.quit(), 0)
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        self.assertLess(peak_mb, 400, "peak memory of the viewer (or of another celdo this test ran)")

    def test_diff_sheet_tab(self):
        term = self.start("diff", self.old, self.new)
        lines = diff_lines()
        term.send("\t")
        self.until_page(term, lines[:len(self.page(term))], "Tab: the sheet's first lines")
        self.walk(term, lines)

    def test_diff_tab_of_a_million_cells(self):
        # Past a million cells a tab is made line by line from the two
        # tables as it is shown: 40,000 rows of 30 columns, with rows deleted,
        # inserted and cells changed all over, as the benchmark pair has.
        old = os.path.join(self.dir, "tall.xlsx")
        new = os.path.join(self.dir, "tall_edited.xlsx")
        subprocess.run([sys.executable, os.path.join(BENCH, "gen_tall.py"), "--out", old, "--rows", "40000"],
                       check=True, capture_output=True)
        subprocess.run([sys.executable, os.path.join(BENCH, "gen_tall_pair.py"), "--old", old, "--out", new,
                        "--changes", "300", "--deletes", "30", "--inserts", "30"], check=True, capture_output=True)
        # The sheets end alike, so the tab's last line is the last row as cat prints it.
        tails = [subprocess.run([CELDO, "cat", "-n", "Data", path], check=True, capture_output=True,
                                text=True).stdout.splitlines()[-1] for path in (old, new)]
        self.assertEqual(tails[0], tails[1])
        term = self.start("diff", old, new)
        term.send("\t")
        term.wait_for("id,category,", timeout=60)
        width = len(self.page(term)[0]) if self.page(term)[0] else 100
        term.send("G")
        end = time.monotonic() + 60
        while time.monotonic() < end and not self.page(term)[-1].startswith(tails[1][:width]):
            term.pump(0.05)
        self.assertTrue(self.page(term)[-1].startswith(tails[1][:width]), "\n".join(self.page(term)))
        term.send("g")
        term.wait_for("id,category,")
        self.assertTrue(self.page(term)[0].startswith("id,category,"), self.page(term)[0])
        self.assertEqual(term.quit(), 0)


if __name__ == "__main__":
    unittest.main()
