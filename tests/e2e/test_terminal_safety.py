"""Control characters in cell texts, sheet names and file names reach the
viewers' terminal only as caret pictures (^[), never as the sequences they
spell, while CSV and grep output keep them byte for byte."""

import os
import pathlib
import subprocess
import tempfile
import unittest
import zipfile
from xml.sax.saxutils import escape, quoteattr

from target import needs_pty
from terminal_support import BACKGROUND_QUERY, CELDO, Terminal

ESC, BEL = "\x1b", "\x07"
# What a hostile workbook would like the terminal to do.
CSI_REPORT = ESC + "[6n"                      # device status report: the terminal answers on stdin
OSC_CLIPBOARD = ESC + "]52;c;aGVsbG8=" + BEL  # clipboard write
OSC_TITLE = ESC + "]0;pwned" + ESC + "\\"     # window title, ended by ST
C1_CSI = "\u009b2J"                           # erase display through the one-byte CSI
# Sheet names cannot hold brackets, so they carry a full reset, a bell and C1 forms.
SHEET_NAME = "T" + ESC + "c" + BEL + "\u009d0;pwned\u009c"
SHEET_PICTURE = "T^[c^GM-^]0;pwnedM-^\\"


def workbook_form(text):
    """The workbook's own escape for characters XML cannot carry: _xHHHH_."""
    return "".join(f"_x{ord(c):04X}_" if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 else c for c in text)


def write_book(path, sheets):
    """A minimal package; sheets: list of (name, [cell texts in column A]).
    Names go into the XML raw, texts half raw and half in the _xHHHH_ form."""
    strings, sheet_xml = [], []
    for _, texts in sheets:
        rows = []
        for r, text in enumerate(texts, 1):
            strings.append(text if r % 2 else workbook_form(text))
            rows.append(f'<row r="{r}"><c r="A{r}" t="s"><v>{len(strings) - 1}</v></c></row>')
        sheet_xml.append('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                         f'<sheetData>{"".join(rows)}</sheetData></worksheet>')
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   + "".join(f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/'
                             'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                             for i in range(1, len(sheets) + 1))
                   + '<Override PartName="/xl/sharedStrings.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   "</Types>")
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/>'
                   "</Relationships>")
        z.writestr("xl/workbook.xml",
                   f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets>'
                   + "".join(f'<sheet name={quoteattr(name)} sheetId="{i}" r:id="rId{i}"/>'
                             for i, (name, _) in enumerate(sheets, 1))
                   + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   + "".join(f'<Relationship Id="rId{i}" Type="{rel}/worksheet" Target="worksheets/sheet{i}.xml"/>'
                             for i in range(1, len(sheets) + 1))
                   + f'<Relationship Id="rId{len(sheets) + 1}" Type="{rel}/sharedStrings" '
                   'Target="sharedStrings.xml"/></Relationships>')
        for i, xml in enumerate(sheet_xml, 1):
            z.writestr(f"xl/worksheets/sheet{i}.xml", xml)
        z.writestr("xl/sharedStrings.xml",
                   f'<sst xmlns="{main}" count="{len(strings)}" uniqueCount="{len(strings)}">'
                   + "".join(f'<si><t xml:space="preserve">{escape(s)}</t></si>' for s in strings) + "</sst>")


HOSTILE_TEXTS = ["head", "csi " + CSI_REPORT, "clip " + OSC_CLIPBOARD, "title " + OSC_TITLE, "c1 " + C1_CSI,
                 "bell " + BEL]
PICTURES = ["csi ^[[6n", "clip ^[]52;c;aGVsbG8=^G", "title ^[]0;pwned^[\\", "c1 M-^[2J", "bell ^G"]


class TerminalSafetyTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def viewer(self, *args):
        term = Terminal(*args)
        self.addCleanup(term.close)
        return term

    def assert_nothing_spelled(self, term):
        # The viewer's own question for the terminal's background comes before anything it draws.
        raw = bytes(term.raw)
        self.assertTrue(raw.startswith(BACKGROUND_QUERY))
        raw = raw.removeprefix(BACKGROUND_QUERY)
        for sequence in (b"\x1b]", b"\x07", b"\x1b[6n", b"\x1bc", b"\xc2\x9b", b"\xc2\x9d"):
            self.assertNotIn(sequence, raw)

    @needs_pty
    def test_file_viewer_pictures_cell_texts_and_sheet_names(self):
        book = self.dir / "book.xlsx"
        write_book(book, [("Data", HOSTILE_TEXTS), (SHEET_NAME, ["x"])])
        term = self.viewer("cat", "--all", str(book))
        term.wait_for("bell ^G")
        screen = term.text()
        for picture in PICTURES:
            self.assertIn(picture, screen)
        self.assertIn(SHEET_PICTURE, screen)  # the sheet's tab
        self.assertEqual(term.quit(), 0)
        self.assert_nothing_spelled(term)

    @needs_pty
    def test_diff_viewer_pictures_changed_cells_sheet_and_file_names(self):
        name = "f" + CSI_REPORT + ".xlsx"
        for side, texts in (("old", ["head"] * len(HOSTILE_TEXTS)), ("new", HOSTILE_TEXTS)):
            (self.dir / side).mkdir()
            write_book(self.dir / side / name, [(SHEET_NAME, texts)])
        term = self.viewer("diff", str(self.dir / "old"), str(self.dir / "new"))
        term.wait_for("f^[[6n.xlsx")
        term.send(" ")  # into the sheet pane, then on to the sheet's tab
        term.pump(0.3)
        term.send("\t")
        term.wait_for("bell ^G")
        screen = term.text()
        for picture in PICTURES:
            self.assertIn(picture, screen)
        self.assertIn(SHEET_PICTURE, screen)
        self.assertEqual(term.quit(), 0)
        self.assert_nothing_spelled(term)

    def test_csv_and_grep_output_keep_the_bytes(self):
        book = self.dir / "book.xlsx"
        write_book(book, [("Data", HOSTILE_TEXTS)])
        out = subprocess.run([CELDO, "cat", "-n", "Data", str(book)], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        for text in HOSTILE_TEXTS:
            self.assertIn(text.encode(), out.stdout)
        out = subprocess.run([CELDO, "grep", "pwned", str(book)], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(OSC_TITLE.encode(), out.stdout)


if __name__ == "__main__":
    unittest.main()
