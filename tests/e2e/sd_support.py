"""Helpers shared by the sd end-to-end tests: building workbooks, reading them
back through celdo and openpyxl, and looking at the raw zip package."""

import copy
import datetime
import os
import re
import struct
import subprocess
import zipfile
import zlib
from collections import namedtuple

import openpyxl
import xlsxwriter

CELDO = os.environ["CELDO"]
FIXTURES = os.path.join(os.environ["CELDO_SOURCE_DIR"], "tests", "fixtures")
# The project's shared folder (conformance suites, workbook corpus):
# CELDO_SHARED_DIR when set (scripts/test.sh sets it for a clone that does
# not lie beside it), else beside the sources.
SHARED = os.environ.get("CELDO_SHARED_DIR") or os.path.join(os.environ["CELDO_SOURCE_DIR"], "..", "shared")

# Cell contents for make_book.
F = namedtuple("F", "formula value")  # a formula with its cached value
Link = namedtuple("Link", "url text tip", defaults=(None, None))
Bold = namedtuple("Bold", "value")


def celdo(*args, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run([CELDO, *args], capture_output=True, text=True, check=False, **kw)


def split_ref(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    c = 0
    for ch in m.group(1):
        c = c * 26 + ord(ch) - 64
    return c, int(m.group(2))


def make_book(path, sheets, chartsheet=None, options=None):
    """sheets: {name: {ref: content}}; str, number, bool, date, F, Link or Bold.
    chartsheet: the name of a chart sheet put after the first worksheet."""
    wb = xlsxwriter.Workbook(path, options or {})
    wb.set_properties({"created": datetime.datetime(2026, 1, 1)})
    bold = wb.add_format({"bold": True})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    for i, (name, cells) in enumerate(sheets.items()):
        ws = wb.add_worksheet(name)
        for ref, v in cells.items():
            if isinstance(v, F):
                ws.write_formula(ref, v.formula, None, v.value)
            elif isinstance(v, Link):
                ws.write_url(ref, v.url, string=v.text, tip=v.tip)
            elif isinstance(v, Bold):
                ws.write(ref, v.value, bold)
            elif isinstance(v, bool):
                ws.write_boolean(ref, v)
            elif isinstance(v, (int, float)):
                ws.write_number(ref, v)
            elif isinstance(v, datetime.date):
                ws.write_datetime(ref, v, date)
            else:
                ws.write_string(ref, v)
        if i == 0 and chartsheet:
            chart = wb.add_chart({"type": "column"})
            chart.add_series({"values": f"='{name}'!$A$1:$A$2"})
            wb.add_chartsheet(chartsheet).set_chart(chart)
    wb.close()
    return path


def big_book(path, rows, more=None):
    """A sheet Data of `rows` rows of a text, a number, a label and a formula,
    and a sheet Other; more(worksheet, row) may write further cells of a row."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(rows):
        ws.write_string(r, 0, f"row {r} alpha")
        ws.write_number(r, 1, r * 3)
        ws.write_string(r, 2, f"label {r % 97} beta")
        ws.write_formula(r, 3, f"=B{r + 1}*2", None, r * 6)
        if more:
            more(ws, r)
    wb.add_worksheet("Other").write_string(0, 0, "alpha")
    wb.close()
    return path


def patch_zip(path, edits):
    """Rewrites entries of a package: edits maps entry name -> function(text) -> text;
    a name the package lacks is added with the function's result for ""."""
    with zipfile.ZipFile(path) as z:
        items = [(info, z.read(info)) for info in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in items:
            if info.filename in edits:
                data = edits[info.filename](data.decode()).encode()
            z.writestr(info, data, zipfile.ZIP_DEFLATED)
        for name in edits.keys() - {info.filename for info, _ in items}:
            z.writestr(name, edits[name](""), zipfile.ZIP_DEFLATED)


def read_entry(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name).decode()


def tiny_png(w=8, h=6):
    raw = b"".join(b"\x00" + bytes(v for x in range(w) for v in ((x * 30) & 255, (y * 40) & 255, 128))
                   for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# ------------------------------------------------------------------ reading back

def parse_csv(text):
    """celdo's comma-separated text as rows of fields (line feeds stay escaped)."""
    rows = []
    for line in text.split("\n")[:-1]:
        fields, field, quoted, i = [], "", False, 0
        while i < len(line):
            ch = line[i]
            if quoted:
                if ch == '"' and line[i + 1:i + 2] == '"':
                    field += '"'
                    i += 1
                elif ch == '"':
                    quoted = False
                else:
                    field += ch
            elif ch == '"':
                quoted = True
            elif ch == ",":
                fields.append(field)
                field = ""
            else:
                field += ch
            i += 1
        fields.append(field)
        rows.append(fields)
    return trim(rows)


def trim(grid):
    """Without the padding: no trailing empty fields, no trailing empty rows."""
    out = []
    for row in grid:
        row = list(row)
        while row and row[-1] == "":
            row.pop()
        out.append(row)
    while out and not out[-1]:
        out.pop()
    return out


def sheet_names(path):
    r = celdo("cat", path)
    assert r.returncode == 0, r.stdout
    return r.stdout.splitlines()


def cat_grids(path):
    """{sheet: (value grid, formula grid)} as celdo cat shows them; None for
    sheets it cannot read (chart sheets)."""
    out = {}
    for name in sheet_names(path):
        v = celdo("cat", "-n", name, path)
        f = celdo("cat", "-f", "-n", name, path)
        out[name] = (parse_csv(v.stdout), parse_csv(f.stdout)) if v.returncode == 0 else None
    return out


def py_cells(path):
    """{sheet: {ref: (value, number format, bold)}} as openpyxl reads them."""
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        if not hasattr(ws, "iter_rows"):
            continue
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None and c.value != "":
                    cells[c.coordinate] = (c.value, c.number_format, bool(c.font and c.font.b))
        out[ws.title] = cells
    return out


def py_links(path):
    """{sheet: {ref: (target, location)}} as openpyxl reads them."""
    wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        if hasattr(ws, "_hyperlinks"):
            links = {}
            for row in ws.iter_rows():
                for c in row:
                    if c.hyperlink is not None:
                        links[c.coordinate] = (c.hyperlink.target, c.hyperlink.location)
            out[ws.title] = links
    return out


def snapshot(path):
    return {"cat": cat_grids(path), "py": py_cells(path)}


def _put(grid, ref, text):
    c, r = split_ref(ref)
    while len(grid) < r:
        grid.append([])
    row = grid[r - 1]
    while len(row) < c:
        row.append("")
    row[c - 1] = text


def expected_snapshot(before, values=(), formulas=()):
    """What a snapshot must show after value writes {(sheet, ref): text} and
    formula writes {(sheet, ref): formula text}."""
    exp = copy.deepcopy(before)
    for (sheet, ref), text in dict(values).items():
        vg, fg = exp["cat"][sheet]
        shown = text.replace("\n", "\\n")
        _put(vg, ref, shown)
        _put(fg, ref, shown)
        cells = exp["py"][sheet]
        _, fmt, bold = cells.get(ref, (None, "General", False))
        if text:
            cells[ref] = (text, fmt, bold)
        else:
            cells.pop(ref, None)
    for (sheet, ref), text in dict(formulas).items():
        vg, fg = exp["cat"][sheet]
        c, r = split_ref(ref)
        _put(fg, ref, text if text else vg[r - 1][c - 1])
        cells = exp["py"][sheet]
        old, fmt, bold = cells[ref]
        # A removed formula leaves its cached value, whose stored type openpyxl
        # may read as number or text: compare it as text.
        cells[ref] = ("=" + text, fmt, bold) if text else (vg[r - 1][c - 1], fmt, bold)
    for sheet, grids in exp["cat"].items():
        if grids is not None:
            exp["cat"][sheet] = (trim(grids[0]), trim(grids[1]))
    return exp


def loosen_removed_formulas(snap, formulas):
    """Turns the cached values left by removed formulas into text, see expected_snapshot."""
    snap = copy.deepcopy(snap)
    for (sheet, ref), text in dict(formulas).items():
        if not text and ref in snap["py"][sheet]:
            v, fmt, bold = snap["py"][sheet][ref]
            if isinstance(v, float) and v.is_integer():
                v = int(v)
            snap["py"][sheet][ref] = (str(v), fmt, bold)
    return snap


# ------------------------------------------------------------------ raw package

Entry = namedtuple("Entry", "name method crc size csize date_time flags raw")


def raw_entries(path):
    """Every entry of the package in stored order, with its compressed bytes."""
    with open(path, "rb") as fh:
        data = fh.read()
    out = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            off = info.header_offset
            assert data[off:off + 4] == b"PK\x03\x04", info.filename
            name_len, extra_len = struct.unpack("<HH", data[off + 26:off + 30])
            start = off + 30 + name_len + extra_len
            out.append(Entry(info.filename, info.compress_type, info.CRC, info.file_size,
                             info.compress_size, info.date_time, info.flag_bits,
                             data[start:start + info.compress_size]))
    return out


CELL = re.compile(r'<c\b[^>]*?\br="([A-Z]+\d+)"[^>]*?(?:/>|>.*?</c>)', re.S)


def without_cells(xml, refs):
    """The sheet part with the <c> elements of refs cut out."""
    return CELL.sub(lambda m: "" if m.group(1) in refs else m.group(0), xml)


def shared_strings(xml):
    return re.findall(r"<si>.*?</si>|<si/>", xml, re.S)
