"""celdo cat as a user meets it: sheet lists, one sheet as CSV, bad files, pipes."""

import glob
import os
import subprocess
import tempfile
import unittest

import xlsxwriter

CELDO = os.environ["CELDO"]
FIXTURES = os.path.join(os.environ["CELDO_SOURCE_DIR"], "tests", "fixtures")


def celdo(*args):
    return subprocess.run([CELDO, *args], capture_output=True, check=False)


class CatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.book = os.path.join(cls.tmp.name, "book.xlsx")
        wb = xlsxwriter.Workbook(cls.book)
        ws = wb.add_worksheet("Sheet1")
        ws.write("A1", "a,b")
        ws.write_formula("B1", "=SUM(C1:C2)", None, 3)
        ws.write("C1", 1)
        ws.write("C2", 2)
        ws.write("A3", 'say "hi"')
        wb.add_worksheet("Data")
        wb.close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_modes(self):
        b = self.book
        cases = [
            (["cat", b], b"Sheet1\nData\n"),
            (["cat", "-f", b], b"Sheet1\nData\n"),
            (["cat", "-n", "Sheet1", b], b'"a,b",3,1\n,,2\n"say ""hi""",,\n'),
            (["cat", "--name", "sheet1", "--formula", b], b'"a,b",SUM(C1:C2),1\n,,2\n"say ""hi""",,\n'),
            # --name wins over --all: the sheet is printed and no viewer opens.
            (["cat", "-a", "-n", "SHEET1", b], b'"a,b",3,1\n,,2\n"say ""hi""",,\n'),
            (["cat", "-n", "Data", b], b""),
            (["cat", "-n", "", b], b"Sheet1\nData\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = celdo(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, b""))

    def test_errors(self):
        folder = os.path.join(self.tmp.name, "folder.xlsx")
        os.makedirs(folder, exist_ok=True)
        text = os.path.join(self.tmp.name, "notes.xlsx")
        with open(text, "w") as f:
            f.write("not a zip\n")
        missing = os.path.join(self.tmp.name, "missing.xlsx")
        for path in (missing, folder, text):
            with self.subTest(path=path):
                r = celdo("cat", path)
                self.assertEqual((r.returncode, r.stdout), (1, f"Error opening file {path}\n".encode()))
                r = celdo("cat", "-n", "Sheet1", path)
                self.assertEqual((r.returncode, r.stdout), (1, f"Error opening file {path}\n".encode()))
        for name in ("Nope", "bad:name", "Chart"):
            with self.subTest(name=name):
                r = celdo("cat", "-n", name, self.book)
                self.assertEqual((r.returncode, r.stdout), (1, f"Error reading sheet {name}\n".encode()))

    def test_a_failing_write_is_reported(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            r = subprocess.run([CELDO, "cat", "-n", "Sheet1", self.book], stdout=full, stderr=subprocess.PIPE,
                               check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"error writing output", r.stderr)

    def test_real_producers_show_what_they_stored(self):
        expected_files = sorted(glob.glob(os.path.join(FIXTURES, "*.expected.csv")))
        self.assertGreater(len(expected_files), 5)
        for path in expected_files:
            stem = os.path.basename(path)[: -len(".expected.csv")]
            args = ["cat"]
            if stem.endswith(".formulas"):
                stem = stem[: -len(".formulas")]
                args.append("--formula")
            book, sheet = stem.split(".", 1)
            with self.subTest(book=book, sheet=sheet, formulas="--formula" in args):
                r = celdo(*args, "--name", sheet, os.path.join(FIXTURES, book + ".xlsx"))
                with open(path, "rb") as f:
                    self.assertEqual((r.returncode, r.stdout.decode()), (0, f.read().decode()))
        # The list holds hidden and chart sheets too.
        r = celdo("cat", os.path.join(FIXTURES, "xlsxwriter.xlsx"))
        self.assertEqual(r.stdout.decode(), "Values\nDonnées €\nSecret\nChart\n")
        r = celdo("cat", "-n", "Chart", os.path.join(FIXTURES, "xlsxwriter.xlsx"))
        self.assertEqual((r.returncode, r.stdout), (1, b"Error reading sheet Chart\n"))

    def test_a_reader_that_stops_early_is_no_error(self):
        big = os.path.join(self.tmp.name, "big.xlsx")
        wb = xlsxwriter.Workbook(big, {"constant_memory": True})
        ws = wb.add_worksheet("S")
        for r in range(60000):
            ws.write_row(r, 0, [r, "some text to make the output large", r * 0.5])
        wb.close()
        p = subprocess.Popen([CELDO, "cat", "-n", "S", big], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual((first, err), (b"0,some text to make the output large,0\n", b""))
        # All of it when read to the end: one line per row.
        r = celdo("cat", "-n", "s", big)
        self.assertEqual(r.stdout.count(b"\n"), 60000)


if __name__ == "__main__":
    unittest.main()
