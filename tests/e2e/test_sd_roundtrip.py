"""celdo sd changes the cells it reports and nothing else: untouched parts keep
their stored bytes, changed parts differ only inside the edited elements, and
openpyxl, LibreOffice and celdo itself read the result as the old workbook
with the new texts."""

import html
import io
import os
import random
import re
import shutil
import subprocess
import struct
import sys
import tempfile
import unittest
import zipfile

import openpyxl
import xlsxwriter

from target import WINDOWS, posix_only
from sd_support import (FIXTURES, SHARED, celdo, expected_snapshot, py_links, raw_entries, read_entry, shared_strings,
                        snapshot, tiny_png, without_cells)

REPORT = "xl/worksheets/sheet1.xml"
TABLE = "xl/worksheets/sheet2.xml"
SST = "xl/sharedStrings.xml"
WORKBOOK = "xl/workbook.xml"


def make_features(path, vba=None):
    """A workbook with the things general-purpose writers tend to lose."""
    wb = xlsxwriter.Workbook(path)
    bold = wb.add_format({"bold": True})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws = wb.add_worksheet("Report")
    ws.write_row(0, 0, ["fruit", "qty", "price", "total", "note"], bold)
    fruits = ["apple", "pear", "plum", "apple", "kiwi", "pear", "fig", "plum"]
    for i, fruit in enumerate(fruits):
        r = i + 1
        ws.write_string(r, 0, fruit)
        ws.write_number(r, 1, i + 2)
        ws.write_number(r, 2, 1.5 * (i + 1), money)
        ws.write_formula(r, 3, f"=B{r + 1}*C{r + 1}", money, (i + 2) * 1.5 * (i + 1))
        ws.write_string(r, 4, f"lot {100 + i} & <{fruit}>")
    ws.write_formula("D10", "=SUM(D2:D9)", money, sum((i + 2) * 1.5 * (i + 1) for i in range(8)))
    ws.write_url("A12", "https://example.com/fruit", string="source", tip="where from")
    ws.write_url("B12", "internal:Table!A1", string="to table")
    ws.write_comment("A1", "a comment that must survive")
    ws.data_validation("B2:B9", {"validate": "integer", "criteria": "between", "minimum": 0, "maximum": 99})
    ws.conditional_format("B2:B9", {"type": "cell", "criteria": ">", "value": 5, "format": bold})
    ws.merge_range("A14:C14", "merged", bold)
    ws.freeze_panes(1, 0)
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"categories": "=Report!$A$2:$A$9", "values": "=Report!$B$2:$B$9", "name": "qty"})
    ws.insert_chart("G2", chart)
    ws.insert_image("G20", "dot.png", {"image_data": io.BytesIO(tiny_png())})
    wb.define_name("Quantities", "=Report!$B$2:$B$9")
    wb.define_name("Report!Local", "=Report!$A$1")
    t = wb.add_worksheet("Table")
    t.add_table("A1:C5", {"name": "Stock", "data": [["a", 1, 2], ["b", 3, 4], ["c", 5, 6], ["d", 7, 8]],
                          "columns": [{"header": "k"}, {"header": "x"}, {"header": "y"}]})
    t.write_string("E1", "apple")
    if vba:
        wb.add_vba_project(vba)
    wb.close()


def features(path):
    """What openpyxl sees beyond cell values, for comparing before and after."""
    wb = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"))
    out = {"names": sorted((d.name, d.attr_text, d.localSheetId) for d in wb.defined_names.definedName)}
    for ws in wb.worksheets:
        out[ws.title] = {
            "merged": sorted(str(r) for r in ws.merged_cells.ranges),
            "validation": [(str(v.sqref), v.type, v.formula1, v.formula2) for v in ws.data_validations.dataValidation],
            "conditional": sorted(str(r.sqref) for r in ws.conditional_formatting),
            "comments": {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment},
            "tables": {t.name: (t.ref, [c.name for c in t.tableColumns]) for t in ws.tables.values()},
            "charts": len(ws._charts),
            "freeze": ws.freeze_panes,
        }
    if path.endswith(".xlsm"):
        out["vba"] = wb.vba_archive.read("xl/vbaProject.bin")
    return out


def sheet_part_of(path):
    """{sheet name: part name} from the workbook part and its relationships."""
    wb = read_entry(path, WORKBOOK)
    rels = read_entry(path, "xl/_rels/workbook.xml.rels")
    targets = {m.group(1): m.group(2) for m in re.finditer(r'<Relationship Id="(\w+)"[^>]*?Target="([^"]+)"', rels)}
    targets.update({m.group(2): m.group(1) for m in re.finditer(r'<Relationship Target="([^"]+)"[^>]*?Id="(\w+)"', rels)})
    out = {}
    for m in re.finditer(r'<sheet name="([^"]+)" sheetId="\d+" r:id="(\w+)"', wb):
        t = targets[m.group(2)]
        out[m.group(1)] = t.lstrip("/") if t.startswith("/") else "xl/" + t
    return out


class PackageChecks(unittest.TestCase):
    def assertCopiedAsStored(self, old, new, changed):
        """Entries outside `changed` keep their name, order and stored bytes."""
        a, b = raw_entries(old), raw_entries(new)
        self.assertEqual([e.name for e in b][:len(a)], [e.name for e in a])
        for x, y in zip(a, b):
            if x.name not in changed:
                self.assertEqual((x.method, x.crc, x.size, x.csize), (y.method, y.crc, y.size, y.csize), x.name)
                self.assertTrue(x.raw == y.raw, f"{x.name}: stored bytes differ")
        return {x.name for x, y in zip(a, b) if x.raw != y.raw}

    def assertSheetDiffersOnlyIn(self, old, new, part, refs):
        before, after = read_entry(old, part), read_entry(new, part)
        self.assertEqual(without_cells(after, refs), without_cells(before, refs))

    def assertStringsAppended(self, old, new):
        before, after = read_entry(old, SST), read_entry(new, SST)
        a, b = shared_strings(before), shared_strings(after)
        self.assertEqual(b[:len(a)], a)
        texts = [html.unescape(re.sub(r"<[^>]*>", "", si)) for si in b[len(a):]]
        unique = int(re.search(r'uniqueCount="(\d+)"', after).group(1))
        self.assertEqual(unique, len(b))
        # count is the number of cells that refer to the table.
        refs = 0
        with zipfile.ZipFile(new) as z:
            for name in z.namelist():
                if name.startswith("xl/worksheets/sheet"):
                    refs += len(re.findall(r'<c\b[^>]*\bt="s"', z.read(name).decode()))
        self.assertEqual(int(re.search(r'\bcount="(\d+)"', after).group(1)), refs)
        return texts

    def assertWorkbookPartOnlyAsksForCalculation(self, old, new):
        before, after = read_entry(old, WORKBOOK), read_entry(new, WORKBOOK)
        calc = re.compile(r"<calcPr\b[^>]*>")
        self.assertEqual(calc.sub("", after), calc.sub("", before))
        self.assertRegex(calc.search(after).group(0), r'fullCalcOnLoad="(1|true)"')


class LosslessTest(PackageChecks):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        vba = os.path.join(cls.tmp.name, "vbaProject.bin")
        with open(vba, "wb") as fh:
            # Not a real VBA project: the point is that its bytes come back unchanged.
            fh.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(random.Random(5).randrange(256) for _ in range(3000)))
        cls.xlsx = os.path.join(cls.tmp.name, "features.xlsx")
        cls.xlsm = os.path.join(cls.tmp.name, "features.xlsm")
        make_features(cls.xlsx)
        make_features(cls.xlsm, vba)
        cls.outputs = []  # (saved copy, sheet, texts LibreOffice must show)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def edit(self, source, tag, *args):
        path = os.path.join(self.tmp.name, f"{tag}-{os.path.basename(source)}")
        shutil.copy(source, path)
        r = celdo("sd", *args, path)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        refs = re.findall(rf"^{re.escape(path)} \S+ ([A-Z]+\d+) \[", r.stdout, re.M)
        return path, r.stdout, refs

    def test_value_edits(self):
        for source in (self.xlsx, self.xlsm):
            with self.subTest(source):
                before = snapshot(source)
                # apple becomes a new string; pear becomes plum, which the table already holds.
                path, out, refs = self.edit(source, "value", "-n", "Report", "^apple$|^pear$|<kiwi>", "${0}!")
                self.assertEqual(refs, ["A2", "A3", "A5", "E6", "A7"])
                path2, out, refs2 = self.edit(path, "value2", "-n", "Report", "^pear!$", "plum")
                changed = self.assertCopiedAsStored(source, path2, {REPORT, SST, WORKBOOK})
                self.assertIn(REPORT, changed)
                self.assertSheetDiffersOnlyIn(source, path2, REPORT, set(refs))
                self.assertEqual(self.assertStringsAppended(source, path2),
                                 ["apple!", "pear!", "lot 104 & <kiwi>!"])
                self.assertWorkbookPartOnlyAsksForCalculation(source, path2)
                values = {("Report", "A2"): "apple!", ("Report", "A5"): "apple!", ("Report", "A3"): "plum",
                          ("Report", "A7"): "plum", ("Report", "E6"): "lot 104 & <kiwi>!"}
                self.assertEqual(snapshot(path2), expected_snapshot(before, values))
                self.assertEqual(features(path2), features(source))
                self.assertEqual(py_links(path2), py_links(source))
                self.outputs.append((path2, "Report", ["apple!", "plum", "lot 104 & <kiwi>!"], r"(?m)^pear,"))

    def test_formula_edits(self):
        before = snapshot(self.xlsx)
        path, out, refs = self.edit(self.xlsx, "formula", "-f", r"B(\d+)\*C", "C${1}*B")
        self.assertEqual(refs, [f"D{r}" for r in range(2, 10)])
        self.assertIn(f"{path} Report D2 [Formula] B2*C2 -> C2*B2\n", out)
        self.assertCopiedAsStored(self.xlsx, path, {REPORT, WORKBOOK})
        self.assertSheetDiffersOnlyIn(self.xlsx, path, REPORT, set(refs))
        self.assertWorkbookPartOnlyAsksForCalculation(self.xlsx, path)
        after = snapshot(path)
        formulas = {("Report", f"D{r}"): f"C{r}*B{r}" for r in range(2, 10)}
        expected = expected_snapshot(before, formulas=formulas)
        self.assertEqual(after["cat"]["Report"][1], expected["cat"]["Report"][1])
        # The cached results stay, marked as text, so the number format no longer applies to them.
        old_values = before["cat"]["Report"][0]
        for r, row in enumerate(after["cat"]["Report"][0]):
            for c, text in enumerate(row):
                if c == 3 and 1 <= r <= 8:
                    self.assertEqual(float(text.replace(",", "")), float(old_values[r][c].replace(",", "")))
                else:
                    self.assertEqual(text, old_values[r][c])
        self.assertEqual(after["py"], expected["py"])
        self.assertEqual(features(path), features(self.xlsx))
        self.outputs.append((path, "Report", ["lot 100 & <apple>"], None))

    def test_hyperlink_edits(self):
        before = snapshot(self.xlsm)
        path, out, refs = self.edit(self.xlsm, "link", "-l", r"example\.com|^Table!", "example.net")
        self.assertEqual(out, f"{path} Report A12 [Hyperlink] https://example.com/fruit -> https://example.net/fruit\n"
                              f"{path} Report B12 [Hyperlink] Table!A1 -> example.netA1\n")
        rels = "xl/worksheets/_rels/sheet1.xml.rels"
        self.assertCopiedAsStored(self.xlsm, path, {REPORT, rels, WORKBOOK})
        strip = re.compile(r'<hyperlink ref="(A12|B12)"[^>]*/>')
        self.assertEqual(strip.sub("", read_entry(path, REPORT)), strip.sub("", read_entry(self.xlsm, REPORT)))
        old_rels, new_rels = read_entry(self.xlsm, rels), read_entry(path, rels)
        link = re.compile(r'<Relationship [^>]*Target="https://example\.[a-z]+/fruit"[^>]*/>')
        self.assertEqual(link.sub("", new_rels), link.sub("", old_rels))
        new_link = link.search(new_rels).group(0)
        self.assertEqual(re.search(r'Id="(\w+)"', new_link).group(1),
                         re.search(r'Id="(\w+)"', link.search(old_rels).group(0)).group(1))
        self.assertIn('TargetMode="External"', new_link)
        self.assertIn('Target="https://example.net/fruit"', new_link)
        self.assertEqual(snapshot(path), before)
        links = py_links(path)["Report"]
        self.assertEqual((links["A12"], links["B12"]), (("https://example.net/fruit", None), (None, "example.netA1")))
        self.assertEqual(features(path), features(self.xlsm))

    def test_table_header_renames_its_column(self):
        path, out, refs = self.edit(self.xlsx, "header", "-n", "Table", "^k$", "key")
        self.assertEqual(refs, ["A1"])
        self.assertCopiedAsStored(self.xlsx, path, {TABLE, SST, WORKBOOK, "xl/tables/table1.xml"})
        self.assertSheetDiffersOnlyIn(self.xlsx, path, TABLE, {"A1"})
        table = openpyxl.load_workbook(path)["Table"].tables["Stock"]
        self.assertEqual([c.name for c in table.tableColumns], ["key", "x", "y"])
        self.outputs.append((path, "Table", ["key,x,y"], r"(?m)^k,"))

    def test_zz_libreoffice_opens_the_results(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("LibreOffice is not installed")
        if not self.outputs:
            self.skipTest("no saved workbooks to open")
        out = os.path.join(self.tmp.name, "lo")
        r = subprocess.run([soffice, f"-env:UserInstallation=file://{self.tmp.name}/lo-profile", "--headless",
                            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                            "--outdir", out, *[o[0] for o in self.outputs]],
                           capture_output=True, text=True, timeout=240, check=False)
        for path, sheet, texts, absent in self.outputs:
            with self.subTest(path):
                csv = os.path.join(out, f"{os.path.splitext(os.path.basename(path))[0]}-{sheet}.csv")
                self.assertTrue(os.path.exists(csv), r.stdout + r.stderr)
                with open(csv, encoding="utf-8") as fh:
                    shown = fh.read()
                for text in texts:
                    self.assertIn(text, shown)
                if absent:
                    self.assertNotRegex(shown, absent)


# ---------------------------------------------------------------- property test

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi"]
REPLACEMENTS = ["KA", "", "<&>", "ü€", " x ", "lo", "a\nb", '"q"']


def random_book(path, rng):
    """Two or three sheets of texts, numbers, formulas with integer results and links."""
    wb = xlsxwriter.Workbook(path)
    names = ["First", "Second sheet", "Drei"][:rng.randint(2, 3)]
    for name in names:
        ws = wb.add_worksheet(name)
        for r in range(rng.randint(3, 25)):
            for c in range(rng.randint(1, 8)):
                kind = rng.random()
                if kind < 0.15:
                    continue
                if kind < 0.55:
                    ws.write_string(r, c, " ".join("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3)))
                                                   for _ in range(rng.randint(1, 2))))
                elif kind < 0.75:
                    ws.write_number(r, c, rng.randint(-50, 500))
                elif kind < 0.9:
                    a = f"{chr(65 + rng.randrange(8))}{rng.randint(1, 30)}"
                    ws.write_formula(r, c, f"=SUM({a}:{a})+{rng.randint(10, 99)}", None, rng.randint(0, 999))
                else:
                    ws.write_url(r, c, f"https://{rng.choice(SYLLABLES)}.example/{rng.choice(SYLLABLES)}",
                                 string=rng.choice(SYLLABLES))
    wb.close()
    return names


def link_lines(path):
    """[(sheet, ref, target)] of the hyperlinks, in the order sd visits them."""
    out = celdo("grep", "-l", "^https", path).stdout
    return [(m.group(1), m.group(2), m.group(3))
            for m in re.finditer(rf"^{re.escape(path)} (.+) ([A-Z]+\d+) \[Hyperlink\] (.*)$", out, re.M)]


class PropertyTest(PackageChecks):
    def test_random_edits(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        for seed in (11, 12, 13, 14):
            rng = random.Random(seed)
            path = os.path.join(tmp.name, f"random{seed}.xlsx")
            names = random_book(path, rng)
            expected = snapshot(path)
            links = link_lines(path)
            for step in range(8):
                with self.subTest(seed=seed, step=step):
                    previous = path + ".prev"
                    shutil.copy(path, previous)
                    sheets = [rng.choice(names)] if rng.random() < 0.3 else names
                    mode = rng.choice(["value", "value", "formula", "link"])
                    if mode == "value":
                        pattern, repl = rng.choice(SYLLABLES), rng.choice(REPLACEMENTS)
                    elif mode == "formula":
                        pattern, repl = rng.choice(["SUM", "+1", "A", "B1"]), rng.choice(["MAX", "*2", "C", "B1"])
                    else:
                        pattern, repl = rng.choice(SYLLABLES), rng.choice(["o", "K", "ka/x"])
                    args = (["-n", sheets[0]] if len(sheets) == 1 else []) + \
                        {"value": [], "formula": ["-f"], "link": ["-l"]}[mode] + [re.escape(pattern), repl]
                    lines, writes = [], {}
                    for sheet in sheets:
                        values, formulas = expected["cat"][sheet]
                        if mode == "link":
                            for s, ref, target in links:
                                if s == sheet and pattern in target:
                                    new = target.replace(pattern, repl)
                                    lines.append(f"{path} {sheet} {ref} [Hyperlink] {target} -> {new}")
                            continue
                        for r, row in enumerate(values):
                            for c, shown in enumerate(row):
                                formula = formulas[r][c] if c < len(formulas[r]) else shown
                                is_formula = formula != shown
                                # The grids hold line feeds escaped; no generated text has a backslash.
                                text = (formula if mode == "formula" else shown).replace("\\n", "\n")
                                if is_formula != (mode == "formula") or pattern not in text:
                                    continue
                                ref = f"{chr(65 + c)}{r + 1}"
                                new = text.replace(pattern, repl)
                                lines.append(f"{path} {sheet} {ref} [{'Formula' if is_formula else 'Value'}] "
                                             f"{text} -> {new}")
                                writes[(sheet, ref)] = new
                    r = celdo("sd", *args, path)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertEqual(r.stdout, "".join(line + "\n" for line in lines), args)
                    if mode == "link":
                        links = [(s, ref, target.replace(pattern, repl) if s in sheets and pattern in target
                                  else target) for s, ref, target in links]
                        self.assertEqual(link_lines(path), links)
                    elif mode == "value":
                        expected = expected_snapshot(expected, values=writes)
                    else:
                        expected = expected_snapshot(expected, formulas=writes)
                    actual = snapshot(path)
                    self.assertEqual(actual["cat"], expected["cat"])
                    self.assertEqual(actual["py"], expected["py"])
                    if not lines:
                        with open(previous, "rb") as a, open(path, "rb") as b:
                            self.assertTrue(a.read() == b.read(), "a workbook without writes was rewritten")
                        continue
                    parts = sheet_part_of(path)
                    touched = {parts[s] for s in sheets if any(f" {s} " in line for line in lines)}
                    allowed = touched | {SST, WORKBOOK} | {p.replace("worksheets/", "worksheets/_rels/") + ".rels"
                                                           for p in touched}
                    self.assertCopiedAsStored(previous, path, allowed)
                    if mode == "value":
                        self.assertStringsAppended(previous, path)
                    if mode != "link":
                        for part in touched:
                            refs = {ref for (s, ref) in writes if parts[s] == part}
                            self.assertSheetDiffersOnlyIn(previous, path, part, refs)


class UnchangedPartsTest(PackageChecks):
    """A part whose text the save leaves as it was keeps its stored bytes: the
    workbook part of a book that already asks for recalculation on open, and a
    sheet whose hyperlinks change only in its relationships."""

    def test_parts_left_as_they_were_are_copied_as_stored(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        source = os.path.join(tmp.name, "source.xlsx")
        wb = xlsxwriter.Workbook(source)
        links = wb.add_worksheet("Links")
        links.write_url("A1", "http://a.example/x")
        links.write_url("A2", "http://b.example/y", string="b")
        links.write_url("A3", "https://c.example/")
        data = wb.add_worksheet("Data")
        data.write_string("A1", "1a")
        data.write_number("A2", 15)
        data.write_string("A3", "keep")
        wb.close()
        self.assertRegex(read_entry(source, WORKBOOK), r'<calcPr [^>]*fullCalcOnLoad="1"')
        data_part, links_rels = "xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet1.xml.rels"
        cases = [
            (["^1", "X"], {data_part, SST}, lambda path: self.assertEqual(
                [c.value for c in openpyxl.load_workbook(path)["Data"]["A"]], ["Xa", "X5", "keep"])),
            (["-l", "^http:", "https:"], {links_rels}, lambda path: self.assertEqual(py_links(path)["Links"], {
                "A1": ("https://a.example/x", None), "A2": ("https://b.example/y", None),
                "A3": ("https://c.example/", None)})),
        ]
        for streamed in (False, True):
            env = dict(os.environ, CELDO_STREAM_EDITS_FROM="0") if streamed else None
            for args, changed, landed in cases:
                with self.subTest(args=args, streamed=streamed):
                    path = shutil.copy(source, os.path.join(tmp.name, "work.xlsx"))
                    r = celdo("sd", *args, path, env=env)
                    self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
                    self.assertEqual(r.stdout.count(" -> "), 2)
                    self.assertEqual(self.assertCopiedAsStored(source, path, changed), changed)
                    landed(path)


MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def big_sheet_xml(rows, shuffled_row=None):
    """A sheet of more than a megabyte of XML with what the writer has rules
    for: a shared-formula group, an array formula's range, inline strings,
    rows and cells without `r`, gaps between two cells of a row, and, where
    asked, one row whose cells are stored out of order."""
    out = [f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN_NS}"><sheetData>']
    for r in range(1, rows + 1):
        cells = [f'<c r="A{r}" t="s"><v>{r % 50}</v></c>']
        if r % 4999 != 0:  # else B is a gap between A and C
            cells.append(f'<c r="B{r}"><v>{r * 3}</v></c>')
        if r == 100:
            cells.append(f'<c r="C{r}"><f t="shared" ref="C100:C5100" si="0">B{r}*2</f><v>{r * 6}</v></c>')
        elif 100 < r <= 5100:
            cells.append(f'<c r="C{r}"><f t="shared" si="0"/><v>{r * 6}</v></c>')
        elif r == 7000:
            cells.append(f'<c r="C{r}"><f t="array" ref="C7000:C7002">B7000:B7002*2</f><v>{r * 6}</v></c>')
        else:
            cells.append(f'<c r="C{r}"><v>{r * 6}</v></c>')
        cells.append(f'<c r="D{r}" t="inlineStr"><is><t>mark-{r}</t></is></c>')
        if r == shuffled_row:
            cells = [cells[-1]] + cells[:-1]
        if r % 1000 == 500:  # no references at all: numbered by their place
            cells = [re.sub(r' r="[A-Z]+\d+"', "", c) for c in cells]
            out.append("<row>" + "".join(cells) + "</row>")
        else:
            out.append(f'<row r="{r}">' + "".join(cells) + "</row>")
    out.append("</sheetData></worksheet>")
    return "".join(out)


def write_big_book(path, sheet_xml, sheet_stored=False, words=50, sst_stored=False):
    sst = "".join(f"<si><t>word {i}</t></si>" for i in range(words))
    parts = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
        'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
        'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/'
        'workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        'spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
        "_rels/.rels": f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_REL}"><Relationship '
        f'Id="rId1" Type="{DOC_REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN_NS}" xmlns:r="{DOC_REL}">'
        '<sheets><sheet name="Big" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>',
        "xl/_rels/workbook.xml.rels": f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_REL}">'
        f'<Relationship Id="rId1" Type="{DOC_REL}/worksheet" Target="worksheets/sheet1.xml"/><Relationship '
        f'Id="rId2" Type="{DOC_REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet_xml,
        "xl/sharedStrings.xml": f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN_NS}" count="50" '
        f'uniqueCount="{words}">{sst}</sst>',
    }
    with zipfile.ZipFile(path, "w") as z:
        for name, text in parts.items():
            stored = (sheet_stored and name == REPORT) or (sst_stored and name == SST)
            z.writestr(name, text, compress_type=zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
    return path


# Runs a command and prints the peak memory of the process it ran (KB); its
# output goes to standard error.
PEAK = """
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], capture_output=True, text=True)
sys.stderr.write(r.stdout + r.stderr)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""


def raw_stream(path, name):
    """The compressed bytes of entry `name` as stored."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as fh:
        fh.seek(info.header_offset)
        header = fh.read(30)
        skip = int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little")
        fh.seek(info.header_offset + 30 + skip)
        return fh.read(info.compress_size)


def holds_bits_of(new, old, at, size=4096):
    """True when `new` holds the bits of old[at:at+size], shifted by any number of bits."""
    for shift in range(8):
        piece = bytes(((old[i] >> shift) | (old[i + 1] << (8 - shift))) & 0xFF for i in range(at, at + size))
        if piece in new:
            return True
    return False


def inflated(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


class BigSheetTest(unittest.TestCase):
    """On a sheet big enough that its old deflate stream is reused around the
    changes, sd saves the same texts as when the part is stored and so
    rewritten whole, and as when the stream is walked only at the save."""

    CASES = [
        ("three values far apart", ["^mark-(1|5001|19999)$", "MARK-$1"]),
        ("values between two cells", ["^$", "gap"]),
        ("values beside an array formula's range", ["^4200[0-9]$|^42012$", "x"]),
        ("the first formula of a shared group", ["--formula", "^B100\\*2$", "B100*3"]),
        ("a formula deep inside the group", ["--formula", "^B4000\\*2$", "B4000*4"]),
        # Worth trying to reuse, by the first guess, but the stretches around
        # them prove too long: the part's text, let go of for the attempt, is read again.
        ("six values spread out", ["^mark-(1|3001|7001|11001|15001|19999)$", "MARK-$1"]),
    ]

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def run_sd(self, name, xml, args, stored=False, env=None):
        path = write_big_book(os.path.join(self.dir, name), xml, sheet_stored=stored)
        r = celdo("sd", *args, path, env=env)
        self.assertEqual(r.returncode, 0, r.stdout)
        return r.stdout.replace(path, "BOOK"), inflated(path)

    def test_the_reused_stream_holds_what_the_whole_rewrite_does(self):
        xml = big_sheet_xml(20000)
        self.assertGreater(len(xml), 1 << 20)
        one_thread = dict(os.environ, CELDO_THREADS="1")
        for label, args in self.CASES:
            with self.subTest(label):
                lines, reused = self.run_sd("reused.xlsx", xml, args)
                self.assertTrue(lines, "nothing changed")
                whole_lines, whole = self.run_sd("whole.xlsx", xml, args, stored=True)
                walked_lines, walked = self.run_sd("walked.xlsx", xml, args, env=one_thread)
                self.assertEqual(lines, whole_lines)
                self.assertEqual(lines, walked_lines)
                self.assertEqual(reused, whole)
                self.assertEqual(reused, walked)
                if label != "three values far apart":
                    continue
                # The old stream's bits between the changes are there, not deflated again.
                old = raw_stream(write_big_book(os.path.join(self.dir, "old.xlsx"), xml), REPORT)
                new = raw_stream(os.path.join(self.dir, "reused.xlsx"), REPORT)
                self.assertTrue(holds_bits_of(new, old, len(old) * 3 // 5), "the stream was not reused")
        # The group's first formula ungroups its later cells; the array's cells are left alone.
        lines, entries = self.run_sd("group.xlsx", xml, self.CASES[3][1])
        sheet = dict(entries)["xl/worksheets/sheet1.xml"].decode()
        self.assertIn('<c r="C5100"><f>B5100*2</f>', sheet)
        lines, entries = self.run_sd("array.xlsx", xml, self.CASES[2][1])
        self.assertEqual(lines, "".join(f"BOOK Big B{r} [Value] {r * 3} -> x\n" for r in range(14000, 14005)))

    def test_a_big_string_table_keeps_its_stream_around_a_new_text(self):
        # Over a megabyte of shared strings, a new text added at its end: the
        # same table as when it is stored and so written whole, its old
        # stream's bits kept.
        xml = big_sheet_xml(3000)
        saved = {}
        for how, stored in (("reused", False), ("whole", True)):
            path = write_big_book(os.path.join(self.dir, f"{how}.xlsx"), xml, words=80000, sst_stored=stored)
            r = celdo("sd", "^mark-2000$", "new text", path)
            self.assertEqual(r.stdout, f"{path} Big D2000 [Value] mark-2000 -> new text\n")
            saved[how] = inflated(path)
        self.assertEqual(saved["reused"], saved["whole"])
        table = dict(saved["reused"])[SST].decode()
        self.assertTrue(table.endswith("<si><t>new text</t></si></sst>"), table[-80:])
        self.assertIn('uniqueCount="80001"', table[:300])
        old = raw_stream(write_big_book(os.path.join(self.dir, "old.xlsx"), xml, words=80000), SST)
        new = raw_stream(os.path.join(self.dir, "reused.xlsx"), SST)
        self.assertGreater(len(old), 1 << 17)
        self.assertTrue(holds_bits_of(new, old, len(old) // 2), "the table's stream was not reused")

    def test_a_sheet_whose_stored_crc_is_wrong_is_left_alone(self):
        # The save takes the CRC of the old text it did not inflate again from
        # the entry; the read of the whole sheet before it is what catches a
        # wrong one, with the stream mapped alongside or at the save.
        path = write_big_book(os.path.join(self.dir, "crc.xlsx"), big_sheet_xml(20000))
        with zipfile.ZipFile(path) as z:
            info, at = z.getinfo(REPORT), z.start_dir
        with open(path, "rb") as fh:
            data = bytearray(fh.read())
        wrong = struct.pack("<I", info.CRC ^ 0x10)
        data[info.header_offset + 14:info.header_offset + 18] = wrong
        while data[at:at + 4] == b"PK\x01\x02":
            n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
            if data[at + 46:at + 46 + n] == REPORT.encode():
                data[at + 16:at + 20] = wrong
            at += 46 + n + m + k
        for env in (None, dict(os.environ, CELDO_THREADS="1")):
            with open(path, "wb") as fh:
                fh.write(data)
            r = celdo("sd", "^mark-2$", "X", path, env=env)
            self.assertEqual(r.stdout, f"Error getting rows from sheet Big in file {path}\n")
            with open(path, "rb") as fh:
                self.assertEqual(fh.read(), bytes(data))

    @posix_only("peak memory of a child process is read from getrusage")
    def test_a_big_sheet_is_edited_without_being_held(self):
        # 400,000 rows of about 150 bytes: far more text than a streamed sheet keeps.
        # What the program takes whatever the sheet (its threads, and under
        # the sanitizers their runtime) is measured on a small one first.
        small = write_big_book(os.path.join(self.dir, "small.xlsx"), big_sheet_xml(1000))
        path = write_big_book(os.path.join(self.dir, "huge.xlsx"), big_sheet_xml(400000))
        peaks = {}
        for how, book, row, env in (("base", small, 999, None), ("streamed", path, 399999, None),
                                    ("held", path, 399999, {"CELDO_STREAM_EDITS_FROM": str(1 << 40)})):
            work = shutil.copy(book, os.path.join(self.dir, f"{how}.xlsx"))
            child = dict(os.environ, **(env or {}))
            r = subprocess.run([sys.executable, "-c", PEAK, os.environ["CELDO"], "sd", f"^mark-{row}$", "X", work],
                               capture_output=True, text=True, env=child, check=True)
            peaks[how] = int(r.stdout)
            self.assertIn(f" D{row} [Value] mark-{row} -> X", r.stderr)
        self.assertLess((peaks["streamed"] - peaks["base"]) * 2, peaks["held"] - peaks["base"], peaks)

    def test_cells_out_of_order_are_walked_in_grid_order(self):
        xml = big_sheet_xml(20000, shuffled_row=15000)
        args = ["^(mark-15000|90000)$", "<$1>"]
        lines, entries = self.run_sd("shuffled.xlsx", xml, args)
        self.assertEqual(lines, "BOOK Big C15000 [Value] 90000 -> <90000>\n"
                                "BOOK Big D15000 [Value] mark-15000 -> <mark-15000>\n")
        whole_lines, whole = self.run_sd("whole.xlsx", xml, args, stored=True)
        self.assertEqual((lines, entries), (whole_lines, whole))


class StreamedEditTest(unittest.TestCase):
    """A sheet edited as it streams past, its text passed on row by row and
    never held, is saved as when the sheet is held whole: the same report, the
    same entries byte for byte. Small sheets are brought onto the streamed path
    for this."""

    EDITS = [
        ["e", "E"],
        ["^$", "gap"],
        ["^[0-9]+$", "<n>"],
        ["(?i)a", "4"],
        ["--formula", "([A-Z]+)([0-9]+)", "$1$2+0"],
        ["--formula", "^B100\\*2$", "B100*3"],
        ["-l", r"example\.com|^Table!", "example.net"],
    ]

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def books(self):
        features = os.path.join(self.dir, "features.xlsx")
        make_features(features)
        yield "features", features
        for name in sorted(os.listdir(FIXTURES)):
            if name.endswith(".xlsx"):
                yield name, os.path.join(FIXTURES, name)
        conformance = os.path.join(SHARED, "conformance")
        for root, _, files in os.walk(conformance):
            for name in sorted(files):
                if name.endswith(".xlsx"):
                    yield name, os.path.join(root, name)
        yield "big", write_big_book(os.path.join(self.dir, "big.xlsx"), big_sheet_xml(6000))
        yield "shuffled", write_big_book(os.path.join(self.dir, "shuffled.xlsx"), big_sheet_xml(6000, 4000))

    def run_sd(self, source, args, env):
        path = shutil.copy(source, os.path.join(self.dir, "work.xlsx"))
        r = celdo("sd", *args, path, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Every entry byte for byte, headers included, but the time of a part
        # the save adds (the shared strings of a book that had none), which is now.
        with zipfile.ZipFile(source) as z:
            before = set(z.namelist())
        entries = [e if e.name in before else e._replace(date_time=None) for e in raw_entries(path)]
        return r.stdout.replace(path, "BOOK"), entries

    def test_streamed_sheets_save_what_held_ones_do(self):
        streamed = dict(os.environ, CELDO_STREAM_EDITS_FROM="0")
        changed = 0
        books, edits = list(self.books()), self.EDITS
        if WINDOWS:
            # The logic is the same code everywhere; under Wine, where each
            # run costs a second, a few books and edits show the path works.
            books = [b for b in books if b[0] in ("features", "big", "shuffled")]
            edits = edits[:1] + edits[4:5] + edits[-1:]
        for label, source in books:
            for args in edits:
                with self.subTest(label, args=args):
                    held = self.run_sd(source, args, None)
                    self.assertEqual(self.run_sd(source, args, streamed), held)
                    changed += held[0].count(" -> ")
        self.assertGreater(changed, 1000)


if __name__ == "__main__":
    unittest.main()
