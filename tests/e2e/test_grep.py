"""celdo grep as a user meets it: files from a real writer, short options, pipes."""

import datetime
import os
import subprocess
import tempfile
import unittest

import xlsxwriter

CELDO = os.environ["CELDO"]


def celdo(*args):
    return subprocess.run([CELDO, *args], capture_output=True, text=True, check=False)


class GrepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.book = os.path.join(cls.tmp.name, "budget.xlsx")
        wb = xlsxwriter.Workbook(cls.book)
        ws = wb.add_worksheet("Q1 Plan")
        ws.write("A1", "Total")
        ws.write_formula("B1", "=SUM(B2:B3)", None, 6)
        ws.write("B2", 2)
        ws.write("B3", 4)
        ws.write_datetime("C1", datetime.date(2024, 3, 5), wb.add_format({"num_format": "yyyy-mm-dd"}))
        ws.write_boolean("D1", True)
        ws.write_url("A5", "https://example.com/zeum", string="site")
        ws.write_url("B5", "internal:'Q1 Plan'!A1", string="back")
        wb.add_worksheet("Empty")
        wb.close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_lines_for_values_formulas_and_links(self):
        b = self.book
        cases = [
            (["grep", "total", b], ""),
            (["grep", "-i", "total", b], f"{b} Q1 Plan A1 [Value] Total\n"),
            (["grep", "^6$|2024-03-05|TRUE", b],
             f"{b} Q1 Plan B1 [Value] 6\n{b} Q1 Plan C1 [Value] 2024-03-05\n{b} Q1 Plan D1 [Value] TRUE\n"),
            (["grep", "-f", "SUM|^6$", b], f"{b} Q1 Plan B1 [Formula] SUM(B2:B3)\n"),
            (["grep", "-l", "zeum|Plan", b],
             f"{b} Q1 Plan A5 [Hyperlink] https://example.com/zeum\n{b} Q1 Plan B5 [Hyperlink] 'Q1 Plan'!A1\n"),
            (["grep", "--hyperlink", "--ignore-case", "SITE", b], f"{b} Q1 Plan A5 [Value] site\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = celdo(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, ""))

    def test_a_reader_that_stops_early_is_no_error(self):
        big = os.path.join(self.tmp.name, "big.xlsx")
        wb = xlsxwriter.Workbook(big)
        ws = wb.add_worksheet("S")
        for r in range(30000):
            ws.write_row(r, 0, ["hit one", "hit two", "hit three"])
        wb.close()
        p = subprocess.Popen([CELDO, "grep", "hit", big], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(first, f"{big} S A1 [Value] hit one\n".encode())
        self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main()
