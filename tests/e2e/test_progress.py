"""The progress line of long runs: shown on standard error only when it is a
terminal and the work takes a while, erased before results or the viewer,
and never mixed into a result line."""

import os
import shutil
import subprocess
import tempfile
import unittest

import xlsxwriter

from terminal_support import CELDO, Terminal

FILES = 1000


def write_rows(path, rows, last):
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(rows):
        ws.write_string(r, 0, f"row {r} alpha")
        ws.write_number(r, 1, r)
    ws.write_string(rows, 0, last)
    wb.close()


class ProgressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        one = os.path.join(root, "one.xlsx")
        write_rows(one, 20000, "needle")
        # Enough workbooks that searching them takes well over the moment
        # before the line shows, even in an optimised build on two cores
        # (40 of them once did, until reading got faster, and 200 until it got
        # faster again).
        cls.folder = os.path.join(root, "many")
        os.mkdir(cls.folder)
        for i in range(FILES):
            shutil.copy(one, os.path.join(cls.folder, f"b{i:03}.xlsx"))
        cls.old, cls.new = os.path.join(root, "old.xlsx"), os.path.join(root, "new.xlsx")
        # Long enough that comparing them takes well over the moment before
        # the line shows (60,000 rows once did, until diff got faster).
        write_rows(cls.old, 250000, "old end")
        write_rows(cls.new, 250000, "new end")
        cls.expected = subprocess.run([CELDO, "grep", "-r", "needle", cls.folder], capture_output=True,
                                      check=True).stdout.decode()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def terminal(self, *args, **kw):
        t = Terminal(*args, **kw)
        self.addCleanup(t.close)
        return t

    def test_grep_shows_progress_on_a_terminal_and_erases_it(self):
        t = self.terminal("grep", "-r", "needle", self.folder)
        self.assertEqual(t.wait(), 0)
        raw = bytes(t.raw).decode(errors="replace")
        self.assertIn("Searching " + os.path.join(self.folder, "b"), raw)
        self.assertRegex(raw, rf"\(\d+ of {FILES}\)")
        screen = [line.rstrip() for line in t.screen.display if line.strip()]
        self.assertNotIn("Searching", "\n".join(screen))
        # Every result line arrived whole: the screen holds exactly the lines
        # of a run without a terminal (its last ROWS of them).
        self.assertEqual(screen, self.expected.splitlines()[-len(screen):])

    def test_nothing_is_shown_when_standard_error_is_not_a_terminal(self):
        with tempfile.TemporaryFile() as err:
            t = self.terminal("grep", "-r", "needle", self.folder, stderr=err)
            self.assertEqual(t.wait(), 0)
            err.seek(0)
            self.assertEqual(err.read(), b"")
        self.assertNotIn(b"Searching", bytes(t.raw))
        r = subprocess.run([CELDO, "sd", "-r", "no such text", "x", self.folder], capture_output=True, check=True)
        self.assertEqual(r.stderr, b"")

    def test_diff_shows_progress_before_the_viewer_takes_the_screen(self):
        t = self.terminal("diff", self.old, self.new)
        t.wait_for("Hold Shift", timeout=60)
        raw = bytes(t.raw).decode(errors="replace")
        self.assertRegex(raw, r"(Opening|Comparing sheet Data \(1 of 1\))")
        self.assertNotIn("Comparing", t.text())
        self.assertNotIn("Opening", t.text())
        self.assertEqual(t.quit(), 0)


if __name__ == "__main__":
    unittest.main()
