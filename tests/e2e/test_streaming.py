"""Big sheets as they stream through cat -n and grep: the text must be what
the whole grid gives (padding, grid order, gaps), on one thread or two, and a
damaged sheet must fail before any of its text goes out."""

import os
import subprocess
import tempfile
import unittest
import zipfile

CELDO = os.environ["CELDO"]

ROWS = 50000  # with six columns, enough hits to pass grep's 16 MB hold-back


def col_name(c):
    name = ""
    while c:
        c, rem = divmod(c - 1, 26)
        name = chr(65 + rem) + name
    return name


def book_xml(sheets):
    rels = "".join(
        f'<Relationship Id="r{i}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{i}.xml"/>'
        for i in range(1, len(sheets) + 1))
    wb = "".join(f'<sheet name="{name}" sheetId="{i}" r:id="r{i}"/>' for i, name in enumerate(sheets, 1))
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        for i in range(1, len(sheets) + 1))
    return {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        + overrides + "</Types>",
        "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>' + wb + "</sheets></workbook>",
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + rels + "</Relationships>",
    }


def grid_of(rows):
    """{row: {col: text}} -> the sheet grid's rows (1-based keys), text cells only."""
    last = max(rows) if rows else 0
    return [[rows.get(r, {}).get(c, "") for c in range(1, max(rows.get(r, {0: 0})) + 1)] if rows.get(r) else []
            for r in range(1, last + 1)]


def csv_of(grid):
    width = max((len(r) for r in grid), default=0)

    def field(t):
        e = t.replace('"', '""').replace("\n", "\\n")
        return f'"{e}"' if any(ch in t for ch in '",\n') else e

    return "".join(",".join(field(t) for t in r + [""] * (width - len(r))) + "\n" for r in grid)


def sheet_xml(rows, order=None, tail=""):
    out = ['<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
    for r in order or sorted(rows):
        cells = "".join(f'<c r="{col_name(c)}{r}" t="inlineStr"><is><t>{t}</t></is></c>' for c, t in sorted(rows[r].items()))
        out.append(f'<row r="{r}">{cells}</row>')
    out.append(tail + "</sheetData></worksheet>")
    return "".join(out)


class StreamingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        rows = {}
        for r in range(1, ROWS + 1):
            if r % 13 == 0:
                continue  # an absent row
            cells = {c: f"cell {c} of row {r}, with some text to make it longer" for c in range(1, 7) if (r * c) % 5}
            if r % 4 == 0:
                cells[7] = f"seventh {r}"
            if r == ROWS - 10:
                cells[9] = "the widest row comes late"
            if cells:
                rows[r] = cells
        cls.rows = rows
        cls.grid = grid_of(rows)
        cls.path = os.path.join(cls.tmp.name, "b.xlsx")
        parts = book_xml(["Big", "Reversed", "Bad", "Late"])
        parts["xl/worksheets/sheet1.xml"] = sheet_xml(rows)
        parts["xl/worksheets/sheet2.xml"] = sheet_xml(rows, order=sorted(rows, reverse=True))
        parts["xl/worksheets/sheet3.xml"] = sheet_xml(rows, tail='<row r="99999"><c r="!!"/></row>')
        # In order until its very end, long after grep has begun to let lines go.
        parts["xl/worksheets/sheet4.xml"] = sheet_xml(
            rows, tail='<row r="1"><c r="Z1" t="inlineStr"><is><t>late row</t></is></c></row>')
        with zipfile.ZipFile(cls.path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in parts.items():
                z.writestr(name, data)

    def run_celdo(self, *args, threads):
        env = dict(os.environ, CELDO_THREADS=str(threads))
        return subprocess.run([CELDO, *args], capture_output=True, text=True, env=env, check=False, timeout=300)

    def expected_hits(self, sheet):
        rows = self.rows
        if sheet == "Late":
            rows = dict(rows)
            rows[1] = {**rows[1], 26: "late row"}
        return "".join(f"{self.path} {sheet} {col_name(c)}{r} [Value] {t}\n"
                       for r, cells in sorted(rows.items()) for c, t in sorted(cells.items()) if "row" in t)

    def test_cat_text_is_the_whole_grid_text(self):
        want = csv_of(self.grid)
        for sheet in ("Big", "Reversed"):
            for threads in (1, 2):
                with self.subTest(sheet=sheet, threads=threads):
                    r = self.run_celdo("cat", "-n", sheet, self.path, threads=threads)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertEqual(r.stdout, want)

    def test_grep_hits_come_in_grid_order(self):
        for threads in (1, 2):
            r = self.run_celdo("grep", "row", self.path, threads=threads)
            self.assertEqual(r.returncode, 0)
            lines = r.stdout.splitlines(keepends=True)
            # The damaged sheet gives its error and none of its hits.
            self.assertNotIn(f"{self.path} Bad ", r.stdout)
            self.assertIn(f"\nError getting rows from sheet Bad in file {self.path}\n", r.stdout)
            for sheet in ("Big", "Reversed", "Late"):
                with self.subTest(sheet=sheet, threads=threads):
                    want = self.expected_hits(sheet)
                    self.assertGreater(len(want), 16 << 20)
                    self.assertEqual("".join(l for l in lines if f" {sheet} " in l), want)

    def test_cat_prints_a_damaged_sheets_error_alone(self):
        for threads in (1, 2):
            with self.subTest(threads=threads):
                r = self.run_celdo("cat", "-n", "Bad", self.path, threads=threads)
                self.assertEqual((r.returncode, r.stdout), (1, "Error reading sheet Bad\n"))

    def test_a_folder_searched_on_several_threads_prints_what_one_thread_does(self):
        folder = os.path.join(self.tmp.name, "folder")
        os.makedirs(os.path.join(folder, "sub"))
        for i in range(14):
            rows = {r: {c: f"w{i} r{r} c{c}" + (" needle" if (r + c + i) % 9 == 0 else "") for c in range(1, 4)}
                    for r in range(1, 200 + 40 * i)}
            parts = book_xml(["One", "Two"])
            parts["xl/worksheets/sheet1.xml"] = sheet_xml(rows)
            parts["xl/worksheets/sheet2.xml"] = sheet_xml(rows, tail='<row r="9"><c r="!!"/></row>' if i == 5 else "")
            with zipfile.ZipFile(os.path.join(folder, "sub" if i % 3 == 0 else "", f"w{i:02}.xlsx"), "w") as z:
                for name, data in parts.items():
                    z.writestr(name, data)
        with open(os.path.join(folder, "not a workbook.xlsx"), "w") as f:
            f.write("hello")
        runs = {t: self.run_celdo("grep", "-r", "needle|r1 c1$", folder, threads=t) for t in (1, 2, 3)}
        self.assertEqual(runs[1].returncode, 0)
        self.assertIn("Error opening file", runs[1].stdout)
        self.assertIn("Error getting rows from sheet Two in file", runs[1].stdout)
        self.assertGreater(runs[1].stdout.count("needle"), 100)
        for t in (2, 3):
            self.assertEqual((runs[t].returncode, runs[t].stdout, runs[t].stderr), (0, runs[1].stdout, runs[1].stderr))
        p = subprocess.run(f"CELDO_THREADS=2 '{CELDO}' grep -r needle '{folder}' | head -n 3 >/dev/null; echo ${{PIPESTATUS[0]}}",
                           shell=True, executable="/bin/bash", capture_output=True, text=True, timeout=300)
        self.assertEqual((p.stdout, p.stderr), ("0\n", ""))

    def test_a_reader_that_goes_away_ends_it_quietly(self):
        for args in (["cat", "-n", "Big", self.path], ["grep", "row", self.path]):
            with self.subTest(args=args[0]):
                p = subprocess.run(f"'{CELDO}' {' '.join(args)} | head -c 100 >/dev/null; echo ${{PIPESTATUS[0]}}",
                                   shell=True, executable="/bin/bash", capture_output=True, text=True, timeout=300)
                self.assertEqual((p.stdout, p.stderr), ("0\n", ""))


if __name__ == "__main__":
    unittest.main()
