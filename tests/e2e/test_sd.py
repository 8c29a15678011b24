"""celdo sd as a user meets it: messages and exit statuses, the three modes and
their result lines, and what each write leaves in the saved workbook, read back
with celdo cat and with openpyxl."""

import datetime
import html
import os
import re
import shutil
import tempfile
import unittest
import zipfile

import openpyxl
import xlsxwriter

from sd_support import (FIXTURES, Bold, F, Link, celdo, expected_snapshot, loosen_removed_formulas, make_book,
                        patch_zip, py_links, read_entry, snapshot)
from target import listed, posix_only

SHEET1 = "xl/worksheets/sheet1.xml"


def state(path):
    st = os.stat(path)
    with open(path, "rb") as fh:
        return fh.read(), st.st_mtime_ns


def age(path):
    """Dates the file back, so that a save shows in its modification time."""
    os.utime(path, (1_000_000_000, 1_000_000_000))


class SdTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def book(self, name, sheets, **kw):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return make_book(path, sheets, **kw)

    def fixture(self, name):
        return shutil.copy(os.path.join(FIXTURES, name), self.path(name))

    def run_ok(self, *args):
        r = celdo("sd", *args)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        return r.stdout

    def assertWritten(self, before, path, values=(), formulas=()):
        """The workbook shows the written cells with their new texts and every
        other cell, formula and style as before."""
        after = loosen_removed_formulas(snapshot(path), formulas)
        expected = expected_snapshot(before, values, formulas)
        self.assertEqual(after["cat"], expected["cat"])
        self.assertEqual(after["py"], expected["py"])


class StartTest(SdTestCase):
    def test_fatal_problems_in_their_order(self):
        book = self.book("b.xlsx", {"S": {"A1": "abc"}})
        empty = self.path("empty")
        os.mkdir(empty)
        nested = self.path("nested")
        self.book("nested/sub/inner.xlsx", {"S": {"A1": "abc"}})
        with open(self.path("nested", "notes.csv"), "w") as fh:
            fh.write("abc\n")
        missing = self.path("missing.xlsx")
        exclusive = "Formula and hyperlink are mutually exclusive.\n"
        cases = [
            (["-f", "-l", "abc", "x", book], exclusive),
            (["--formula", "--hyperlink", "(abc", "x", missing], exclusive),
            (["-l", "-f", "-i", "(", "x", empty], exclusive),
            (["(abc", "x", missing], "Error compiling regex: error parsing regexp: missing closing ): `(abc`\n"),
            (["-i", "(abc", "x", book], "Error compiling regex: error parsing regexp: missing closing ): `(?i)(abc`\n"),
            (["-l", "a**", "x", missing],
             "Error compiling regex: error parsing regexp: invalid nested repetition operator: `**`\n"),
            (["abc", "x", missing], f"Error accessing path {missing}\n"),
            (["abc", "x", empty], "File not found.\n"),
            # Only the subfolder holds a workbook, and -r is not given.
            (["-f", "abc", "x", nested], "File not found.\n"),
        ]
        before = state(book)
        for args, out in cases:
            with self.subTest(args=args):
                r = celdo("sd", *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, out, ""))
        self.assertEqual(state(book), before)

    def test_wrong_argument_count(self):
        r = celdo("sd", "a", "b")
        self.assertEqual(r.returncode, 1)
        self.assertIn("accepts 3 arg(s), received 2", r.stderr)

    def test_problems_with_one_file_do_not_stop_the_others(self):
        folder = self.path("books")
        a = self.book("books/a.xlsx", {"data": {"A1": "abc"}, "Other": {"A1": "abc"}})
        with open(self.path("books", "b.xlsx"), "w") as fh:
            fh.write("not a zip\n")
        c = self.book("books/c.xlsx", {"Data": {"A1": "abc"}, "Other": {"A1": "abc"}})
        age(a)
        age(c)
        before_a, before_c = state(a), snapshot(c)
        out = self.run_ok("-n", "Data", "abc", "xyz", folder)
        self.assertEqual(out, f"Error: Sheet 'Data' not found in file {listed(a)}\n"
                              f"Error opening file {listed(folder + '/b.xlsx')}\n"
                              f"{listed(c)} Data A1 [Value] abc -> xyz\n")
        self.assertEqual(state(a), before_a)
        self.assertWritten(before_c, c, values={("Data", "A1"): "xyz"})

    def test_folders_with_and_without_recursion(self):
        top = self.book("f/top.xlsx", {"S": {"A1": "old"}})
        deep = self.book("f/sub/deep.xlsm", {"S": {"A1": "old"}})
        self.book("f/skip.xls", {"S": {"A1": "old"}})
        age(deep)
        before = state(deep)
        self.assertEqual(self.run_ok("old", "mid", self.path("f")), f"{listed(top)} S A1 [Value] old -> mid\n")
        self.assertEqual(state(deep), before)
        self.assertEqual(self.run_ok("-r", "mid|old", "new", self.path("f")),
                         f"{listed(deep)} S A1 [Value] old -> new\n{listed(top)} S A1 [Value] mid -> new\n")
        self.assertEqual(celdo("cat", "-n", "S", deep).stdout, "new\n")

    def test_a_single_file_that_is_no_workbook(self):
        text = self.path("notes.xlsx")
        with open(text, "w") as fh:
            fh.write("abc\n")
        r = celdo("sd", "abc", "x", text)
        self.assertEqual((r.returncode, r.stdout), (0, f"Error opening file {text}\n"))


class ValueAndFormulaModeTest(SdTestCase):
    # (what, sheets, options + pattern + replacement, writes as (kind, sheet, ref, old, new))
    CASES = [
        ("a number becomes the text of its new display",
         {"S": {"A1": 15, "B1": "a5", "A2": F("=A1", 15)}}, ["5", "6"],
         [("Value", "S", "A1", "15", "16"), ("Value", "S", "B1", "a5", "a6")]),
        ("booleans and dates become texts and keep their style",
         {"S": {"A1": True, "B1": datetime.date(2024, 3, 5), "C1": Bold(7)}}, ["TRUE|-05$|7", "x"],
         [("Value", "S", "A1", "TRUE", "x"), ("Value", "S", "B1", "2024-03-05", "2024-03x"),
          ("Value", "S", "C1", "7", "x")]),
        ("an empty match fills the gaps before a row's last cell, never after it",
         {"S": {"A1": "x", "C1": "y", "A3": "z", "D4": F('=""', "")}}, ["^$", "E"],
         [("Value", "S", "B1", "", "E"), ("Value", "S", "A4", "", "E"), ("Value", "S", "B4", "", "E"),
          ("Value", "S", "C4", "", "E")]),
        ("groups by number in a template", {"S": {"A1": "a7b", "B1": "c12"}}, [r"(\d+)", "[$1]"],
         [("Value", "S", "A1", "a7b", "a[7]b"), ("Value", "S", "B1", "c12", "c[12]")]),
        ("two dollars give one", {"S": {"A1": "a7b"}}, [r"\d", "$$"], [("Value", "S", "A1", "a7b", "a$b")]),
        ("$1x names a group 1x", {"S": {"A1": "a7b"}}, [r"(\d)", "$1x"], [("Value", "S", "A1", "a7b", "ab")]),
        ("braces end a group name", {"S": {"A1": "a7b"}}, [r"(\d)", "${1}x"],
         [("Value", "S", "A1", "a7b", "a7xb")]),
        ("named groups, the whole match and lone dollars",
         {"S": {"A1": "k=v"}}, [r"(?P<key>\w)=(\w)", "$2:$key:${0}:$:${x"],
         [("Value", "S", "A1", "k=v", "v:k:k=v:$:${x")]),
        ("no empty match right after a match", {"S": {"A1": "baaac"}}, ["a*", "-"],
         [("Value", "S", "A1", "baaac", "-b-c-")]),
        ("ignore case", {"S": {"A1": "Total", "B1": "total"}}, ["-i", "TOTAL", "Sum"],
         [("Value", "S", "A1", "Total", "Sum"), ("Value", "S", "B1", "total", "Sum")]),
        ("line feeds and edge spaces", {"S": {"A1": "two\nlines", "A2": "x"}}, ["lines|^x$", " $0 "],
         [("Value", "S", "A1", "two\nlines", "two\n lines "), ("Value", "S", "A2", "x", " x ")]),
        ("--name picks one sheet by its exact name", {"S": {"A1": "abc"}, "T": {"A1": "abc"}},
         ["-n", "T", "b", "B"], [("Value", "T", "A1", "abc", "aBc")]),
        ("a replacement that changes nothing is still a write", {"S": {"A1": "abc"}}, ["b", "b"],
         [("Value", "S", "A1", "abc", "abc")]),
        ("formula mode rewrites every match in the formula",
         {"S": {"A1": 1, "B1": F("=SUM(A1:A10)", 1), "C1": "A1 text"}}, ["-f", "A1", "B1"],
         [("Formula", "S", "B1", "SUM(A1:A10)", "SUM(B1:B10)")]),
        ("an empty formula leaves the last value",
         {"S": {"A1": 5, "B1": F("=A1*11", 55), "B2": F("=A1&\"x\"", "5x")}}, ["-f", "^A1.*", ""],
         [("Formula", "S", "B1", "A1*11", ""), ("Formula", "S", "B2", 'A1&"x"', "")]),
    ]

    def test_cases(self):
        for what, sheets, args, writes in self.CASES:
            with self.subTest(what):
                book = self.book(f"{len(os.listdir(self.dir))}.xlsx", sheets)
                before = snapshot(book)
                out = self.run_ok(*args, book)
                self.assertEqual(out, "".join(f"{book} {s} {ref} [{kind}] {old} -> {new}\n"
                                              for kind, s, ref, old, new in writes))
                self.assertWritten(before, book,
                                   values={(s, ref): new for kind, s, ref, _, new in writes if kind == "Value"},
                                   formulas={(s, ref): new for kind, s, ref, _, new in writes if kind == "Formula"})
                for *_, new in writes:
                    if new != new.strip(" ") and "\n" not in new:  # XML readers drop unmarked edge spaces
                        self.assertIn(f'<t xml:space="preserve">{html.escape(new, False)}</t>',
                                      read_entry(book, "xl/sharedStrings.xml"))

    def test_number_becomes_a_text_cell(self):
        book = self.book("n.xlsx", {"S": {"A1": 15}})
        self.run_ok("5", "6", book)
        cell = openpyxl.load_workbook(book)["S"]["A1"]
        self.assertEqual((cell.value, cell.data_type), ("16", "s"))

    def test_nothing_to_write_leaves_the_file_alone(self):
        sheets = {"S": {"A1": "abc", "B1": F("=2*1", 2), "A2": "1+1"},
                  "T": {"A1": "abc"}}
        cases = [
            ["zzz", "x"],
            ["ABC", "x"],                  # case matters without -i
            ["^2$", "x"],                  # only a formula's value matches
            ["-f", "^1", "x"],             # only a plain text looks like the formula
            ["-l", "abc", "x"],            # no hyperlinks at all
            ["-n", "Nope", "abc", "x"],
            ["-n", "s", "abc", "x"],      # letter case differs
        ]
        book = self.book("same.xlsx", sheets)
        age(book)
        before = state(book)
        for args in cases:
            with self.subTest(args=args):
                r = celdo("sd", *args, book)
                self.assertEqual(r.returncode, 0)
                if "-n" in args:
                    self.assertEqual(r.stdout, f"Error: Sheet '{args[1]}' not found in file {book}\n")
                else:
                    self.assertEqual(r.stdout, "")
                self.assertEqual(state(book), before)

    def test_a_write_that_changes_nothing_saves(self):
        book = self.book("same.xlsx", {"S": {"A1": "abc"}})
        age(book)
        _, mtime = state(book)
        self.assertEqual(self.run_ok("abc", "$0", book), f"{book} S A1 [Value] abc -> abc\n")
        self.assertNotEqual(state(book)[1], mtime)

    def test_cells_inside_an_array_formula_are_left_alone(self):
        book = self.path("array.xlsx")
        wb = xlsxwriter.Workbook(book)
        ws = wb.add_worksheet("S")
        ws.write_column("B1", [1, 2, 3])
        ws.write_array_formula("A1:A3", "{=B1:B3*2}", None, 2)
        ws.write_number("A2", 4)
        ws.write_number("A3", 6)
        ws.write_string("C1", "4")
        wb.close()
        # xlsxwriter writes the other cells of the range as plain values,
        # which is how spreadsheet applications store them too.
        self.assertIn('<c r="A2"><v>4</v></c>', read_entry(book, SHEET1))
        before = snapshot(book)
        self.assertEqual(self.run_ok("^4$", "x", book), f"{book} S C1 [Value] 4 -> x\n")
        self.assertWritten(before, book, values={("S", "C1"): "x"})
        # A formula write keeps the formula's kind and range.
        before = snapshot(book)
        self.assertEqual(self.run_ok("-f", r"\*2", "*3", book), f"{book} S A1 [Formula] B1:B3*2 -> B1:B3*3\n")
        self.assertWritten(before, book, formulas={("S", "A1"): "B1:B3*3"})
        self.assertRegex(read_entry(book, SHEET1), r'<f t="array" ref="A1:A3"[^>]*>B1:B3\*3</f>')

    def test_emptied_formulas_leave_the_calculation_chain(self):
        book = self.book("chain.xlsx", {"S": {"A1": 2, "B1": F("=A1*2", 4), "B2": F("=A1*3", 6)}})
        chain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain"
        patch_zip(book, {
            "xl/calcChain.xml": lambda _: '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<c r="B1" i="1"/><c r="B2"/></calcChain>',
            "xl/_rels/workbook.xml.rels": lambda x: x.replace(
                "</Relationships>", f'<Relationship Id="rId99" Type="{chain}" Target="calcChain.xml"/></Relationships>'),
            "[Content_Types].xml": lambda x: x.replace(
                "</Types>", '<Override PartName="/xl/calcChain.xml" ContentType="application/'
                'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>'),
        })
        before = snapshot(book)
        self.run_ok("-f", r"^A1\*2$", "", book)
        # The entry left first must name its sheet, which it took from the entry before.
        entries = re.findall(r"<c [^>]*/>", read_entry(book, "xl/calcChain.xml"))
        self.assertEqual([sorted(re.findall(r'\w+="\w+"', e)) for e in entries], [['i="1"', 'r="B2"']])
        self.run_ok("-f", r"^A1\*3$", "", book)
        with zipfile.ZipFile(book) as z:
            self.assertNotIn("xl/calcChain.xml", z.namelist())
            self.assertNotIn("calcChain", z.read("xl/_rels/workbook.xml.rels").decode())
            self.assertNotIn("calcChain", z.read("[Content_Types].xml").decode())
        self.assertWritten(before, book, formulas={("S", "B1"): "", ("S", "B2"): ""})

    @posix_only("a Windows command line holds at most 32767 UTF-16 units, fewer than this replacement")
    def test_long_texts_are_cut_at_a_whole_character(self):
        book = self.book("long.xlsx", {"S": {"A1": "a", "B1": "keep"}})
        smile = "\U0001F642"  # two UTF-16 units
        new = "a" + smile * 16384  # 32769 units
        out = self.run_ok("a", new, book)
        self.assertEqual(out, f"{book} S A1 [Value] a -> {new}\n")
        value = openpyxl.load_workbook(book)["S"]["A1"].value
        self.assertEqual(value, "a" + smile * 16383)
        self.assertEqual(celdo("cat", "-n", "S", book).stdout, f"{value},keep\n")

    def test_shared_formula_groups_keep_every_cell(self):
        for pattern, replacement, cell, old, new in [
            (r"^A2\*2$", "A2*3", "B2", "A2*2", "A2*3"),    # the cell that holds the group's text
            (r"^A4\*2$", "A4+1", "B4", "A4*2", "A4+1"),    # a cell in the middle
            (r"^SUM\(C.*", "", "C7", "SUM(C2:C5)", ""),     # last cell of a row group loses its formula
        ]:
            with self.subTest(cell=cell):
                book = self.fixture("shared-formulas.xlsx")
                before = snapshot(book)
                self.assertEqual(self.run_ok("-f", pattern, replacement, book),
                                 f"{book} Calc {cell} [Formula] {old} -> {new}\n")
                self.assertWritten(before, book, formulas={("Calc", cell): new})

    def test_workbooks_from_other_writers(self):
        cases = [
            # Inline strings only and no shared-string part.
            ("xlsxwriter-inline.xlsx", "Inline", ["^apple$|spaced", "pear"],
             [("A2", "apple", "pear"), ("A4", "  spaced  ", "  pear  ")]),
            ("openpyxl.xlsx", "Sheet", ["^hello$", "hi"], [("B2", "hello", "hi")]),
            ("libreoffice.xlsx", "Data", ["^", "~"], None),
            ("xlsxwriter.xlsx", "Values", ["^two", "2"], [("B5", "two\nlines", "2\nlines")]),
        ]
        for name, sheet, args, writes in cases:
            with self.subTest(name):
                book = self.fixture(name)
                before = snapshot(book)
                out = self.run_ok("-n", sheet, *args, book)
                if writes is None:  # every position of the grid, whatever it holds
                    writes = [(m.group(1), m.group(2), m.group(3)) for m in
                              re.finditer(rf"^{re.escape(book)} {sheet} (\w+) \[Value\] (.*) -> (~.*)$", out, re.M)]
                    self.assertEqual(len(writes), out.count("\n"))
                    self.assertGreater(len(writes), 10)
                else:
                    self.assertEqual(out, "".join(f"{book} {sheet} {c} [Value] {o} -> {n}\n" for c, o, n in writes))
                self.assertWritten(before, book, values={(sheet, c): n for c, _, n in writes})
                with zipfile.ZipFile(book) as z:
                    names = z.namelist()
                    self.assertIn("xl/sharedStrings.xml", names)
                    self.assertIn("sharedStrings", z.read("[Content_Types].xml").decode())
                    self.assertIn("sharedStrings", z.read("xl/_rels/workbook.xml.rels").decode())
                    if name == "xlsxwriter-inline.xlsx":
                        self.assertIn('<t xml:space="preserve">  pear  </t>', z.read("xl/sharedStrings.xml").decode())

    def test_rows_and_cells_without_references(self):
        # Without r a cell follows the one before it; the last row keeps its
        # references so that it can have gaps.
        book = self.book("bare.xlsx", {"S": {"A1": "a", "B1": "c", "A2": "x", "B2": "abc", "C3": "z"}})
        patch_zip(book, {SHEET1: lambda x: re.sub(r'<(row|c) r="\w+"', r"<\1", x[:x.index('<row r="3"')])
                         + x[x.index('<row r="3"'):]})
        self.assertEqual(read_entry(book, SHEET1).count(' r="'), 2)
        before = snapshot(book)
        self.assertEqual(before["cat"]["S"][0], [["a", "c"], ["x", "abc"], ["", "", "z"]])
        out = self.run_ok("^$|b", "_", book)
        self.assertEqual(out, f"{book} S B2 [Value] abc -> a_c\n"
                              f"{book} S A3 [Value]  -> _\n{book} S B3 [Value]  -> _\n")
        self.assertWritten(before, book, values={("S", "B2"): "a_c", ("S", "A3"): "_", ("S", "B3"): "_"})

    def test_chart_sheets_cannot_be_read_for_values(self):
        sheets = {"S": {"A1": "abc", "A2": Link("https://abc.example/")}, "T": {"A1": "abc"}}
        for args in (["abc", "x"], ["-f", "x", "y"], ["-l", "abc", "x"]):
            with self.subTest(args=args):
                book = self.book(f"chart{len(args)}{args[0]}.xlsx", sheets, chartsheet="Chart")
                out = self.run_ok(*args, book)
                chart_line = f"Error getting rows from sheet Chart in file {book}\n"
                if args[0] == "-l":
                    self.assertEqual(out, f"{book} S A2 [Hyperlink] https://abc.example/ -> https://x.example/\n")
                elif args[0] == "-f":
                    self.assertEqual(out, chart_line)
                else:
                    self.assertEqual(out, f"{book} S A1 [Value] abc -> x\n"
                                          f"{book} S A2 [Value] https://abc.example/ -> https://x.example/\n"
                                          + chart_line + f"{book} T A1 [Value] abc -> x\n")


class HyperlinkModeTest(SdTestCase):
    def make(self):
        book = self.book("links.xlsx", {"S": {
            "A1": Link("https://example.com/old", "site", "a tip"),
            "B1": Link("internal:'S'!A1", "back"),
            "C1": Link("https://example.com/range", "range"),
            "D1": Link("https://example.com/d", "d"),
            "E1": "e",
            "A2": "https://example.com/plain",
        }})

        def sheet(xml):
            xml = xml.replace('<hyperlink ref="C1"', '<hyperlink ref="C3:D4"')
            # Display texts as Excel writes them, and two cells sharing one relationship.
            xml = xml.replace('<hyperlink ref="A1" r:id="rId1"', '<hyperlink ref="A1" r:id="rId1" display="site"')
            return xml.replace('<hyperlink ref="D1" r:id="rId3"/>',
                               '<hyperlink ref="D1" r:id="rId3"/><hyperlink ref="E1" r:id="rId3"/>')
        patch_zip(book, {SHEET1: sheet})
        return book

    def test_targets_are_rewritten_and_nothing_else(self):
        book = self.make()
        before = snapshot(book)
        out = self.run_ok("-l", r"example\.com/", "example.org/", book)
        # D1 and E1 share one relationship: each is rewritten once, from its own old target.
        self.assertEqual(out,
                         f"{book} S A1 [Hyperlink] https://example.com/old -> https://example.org/old\n"
                         f"{book} S D1 [Hyperlink] https://example.com/d -> https://example.org/d\n"
                         f"{book} S E1 [Hyperlink] https://example.com/d -> https://example.org/d\n")
        self.assertEqual(self.run_ok("--hyperlink", "!A1$", "!B2", book),
                         f"{book} S B1 [Hyperlink] 'S'!A1 -> 'S'!B2\n")
        self.assertWritten(before, book)
        links = py_links(book)["S"]
        self.assertEqual({ref: links[ref] for ref in ("A1", "B1", "C3", "D1", "E1")},
                         {"A1": ("https://example.org/old", None), "B1": (None, "'S'!B2"),
                          "C3": ("https://example.com/range", None), "D1": ("https://example.org/d", None),
                          "E1": ("https://example.org/d", None)})
        xml = read_entry(book, SHEET1)
        a1 = re.search(r'<hyperlink ref="A1"[^>]*>', xml).group(0)
        self.assertIn('r:id="rId1"', a1)
        self.assertNotIn("display", a1)
        self.assertNotIn("tooltip", a1)
        self.assertNotIn("display", re.search(r'<hyperlink ref="B1"[^>]*>', xml).group(0))
        self.assertIn('<hyperlink ref="C3:D4" r:id="rId2"/>', xml)  # a range is never rewritten
        self.assertEqual(celdo("grep", "-l", "example", book).stdout,
                         f"{book} S A1 [Hyperlink] https://example.org/old\n"
                         f"{book} S D1 [Hyperlink] https://example.org/d\n"
                         f"{book} S E1 [Hyperlink] https://example.org/d\n"
                         f"{book} S A2 [Value] https://example.com/plain\n")

    def test_value_mode_leaves_links_alone(self):
        book = self.make()
        out = self.run_ok("^site$", "place", book)
        self.assertEqual(out, f"{book} S A1 [Value] site -> place\n")
        self.assertEqual(py_links(book)["S"]["A1"], ("https://example.com/old", None))
        self.assertIn("display=", read_entry(book, SHEET1))


class CalculationAndSaveTest(SdTestCase):
    def test_full_calculation_is_asked_for_only_where_calculation_properties_exist(self):
        cases = [
            (lambda x: x.replace(' fullCalcOnLoad="1"', ""), True),
            (lambda x: re.sub(r"<calcPr[^>]*/>", "", x), False),
        ]
        for patch, has_calc in cases:
            with self.subTest(has_calc=has_calc):
                book = self.book(f"calc{has_calc}.xlsx", {"S": {"A1": "abc", "B1": F("=LEN(A1)", 3)}})
                patch_zip(book, {"xl/workbook.xml": patch})
                self.assertNotIn("fullCalcOnLoad", read_entry(book, "xl/workbook.xml"))
                self.run_ok("abc", "abcd", book)
                calc = re.findall(r"<calcPr[^>]*>", read_entry(book, "xl/workbook.xml"))
                if has_calc:
                    self.assertEqual(len(calc), 1)
                    self.assertRegex(calc[0], r'fullCalcOnLoad="(1|true)"')
                else:
                    self.assertEqual(calc, [])

    def test_extension_decides_whether_a_save_is_allowed(self):
        book = self.book("book.xlsx", {"S": {"A1": "abc"}})
        for name, saves in [("book.zip", False), ("book.xlsx.bak", False), ("BOOK.XLSX", True),
                            ("t.Xltm", True)]:
            with self.subTest(name):
                os.mkdir(self.path(name + ".d"))
                path = shutil.copy(book, self.path(name + ".d", name))
                before = state(path)
                out = self.run_ok("b", "B", path)
                line = f"{path} S A1 [Value] abc -> aBc\n"
                if saves:
                    self.assertEqual(out, line)
                    self.assertEqual(celdo("cat", "-n", "S", path).stdout, "aBc\n")
                else:
                    self.assertEqual(out, line + f"Error saving file {path}\n")
                    self.assertEqual(state(path), before)
                self.assertEqual(os.listdir(self.path(name + ".d")), [name])

    def test_path_length_limit_in_utf16_units(self):
        for letter, units, saves in [("d", 207, True), ("d", 208, False), ("é", 207, True),
                                     ("\U0001F642", 207, True), ("\U0001F642", 208, False)]:
            with self.subTest(letter=letter, units=units):
                path = os.path.join(self.dir, f"{ord(letter)}-{units}")
                width = 2 if ord(letter) > 0xFFFF else 1
                need = units - len(path) - len("/x.xlsx")
                while need > 0:  # folders of the letter (and plain letters where it does not fit)
                    take = min(need - 1, 60)
                    if need - 1 - take == 1:
                        take -= 1
                    path += "/" + letter * (take // width) + "d" * (take % width)
                    need -= 1 + take
                path += "/x.xlsx"
                self.assertEqual(len(path.encode("utf-16-le")) // 2, units)
                os.makedirs(os.path.dirname(path))
                make_book(path, {"S": {"A1": "abc"}})
                age(path)
                before = state(path)
                out = self.run_ok("abc", "xyz", path)
                line = f"{path} S A1 [Value] abc -> xyz\n"
                if saves:
                    self.assertEqual(out, line)
                    self.assertEqual(celdo("cat", "-n", "S", path).stdout, "xyz\n")
                else:
                    self.assertEqual(out, line + f"Error saving file {path}\n")
                    self.assertEqual(state(path), before)
                    self.assertEqual(os.listdir(os.path.dirname(path)), ["x.xlsx"])


if __name__ == "__main__":
    unittest.main()
