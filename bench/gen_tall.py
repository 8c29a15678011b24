#!/usr/bin/python3
"""Writes tall.xlsx: one long export-like sheet, the size where a reader's
per-cell cost and its memory use show.

    /usr/bin/python3 bench/gen_tall.py --out FILE [--rows N] [--seed S]

Sheet "Data": row 1 holds headers, rows 2..N (default 1,000,000) 30 columns A..AD
of shared strings, styled numbers, dates, unstyled floats, booleans, formulas
with cached values (plain, shared groups of SHARED_BLOCK rows, text and error
results) and gaps: blank cells, about one row in a thousand absent, column AD
present in a quarter of the rows. Sheet "Notes" is a small summary whose
formulas point into "Data". A handful of AD cells hold the word "needle", for
searches that should find almost nothing.

At the default size that is about 1.1 GB of sheet XML, 240 MB zipped. The XML
is written as text straight into the zip, as a general-purpose writer spends
many times longer on 30 million cells; this takes a minute or two. Same seed,
same bytes.
"""
import argparse
import os
import random
import sys
import time
import zipfile

ZIP_TIME = (2026, 1, 1, 0, 0, 0)
SHARED_BLOCK = 10_000
CHUNK = 8 << 20

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

HEADERS = ["id", "category", "label", "amount", "date", "share", "double", "flag",
           "sparse", "precise", "region", "qty", "price", "total", "timestamp", "rate",
           "code", "measure", "count", "tag", "checked", "ratio", "remark", "margin",
           "discount", "per unit", "due", "status", "growth", "note"]

# Custom formats; the others used are built in: 3 "#,##0", 4 "#,##0.00",
# 10 "0.00%", 14 the short date.
NUM_FMTS = [(164, "yyyy-mm-dd"), (165, "0.0%"), (166, "yyyy-mm-dd hh:mm"),
            (167, '"$"#,##0.00'), (168, "0.000")]
# cellXfs in order, so a cell's s="" is its index here: (numFmtId, fontId).
XFS = [(0, 0), (4, 0), (164, 0), (165, 0), (166, 0), (10, 0), (3, 0), (167, 0),
       (168, 0), (0, 1), (14, 0)]
S_MONEY, S_DATE, S_PCT1, S_STAMP, S_PCT2, S_THOUSANDS, S_DOLLAR, S_MILLI, S_BOLD, S_SHORTDATE = range(1, 11)

SYLL = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "qu", "an", "el",
        "or", "is", "um", "ba", "de", "fi", "go", "hu"]

# Texts a CSV writer or an XML reader can get wrong.
AWKWARD = ["R&D", "<none>", " padded ", 'Smith, "Jr"', "Zürich", "東京 office",
           "line\nbreak", "tab\there", "100%", "=not a formula"]


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def col_name(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s


def make_pool(rng, n, lo, hi, seen):
    pool = []
    while len(pool) < n:
        s = " ".join("".join(rng.choice(SYLL) for _ in range(rng.randint(2, 4)))
                     for _ in range(rng.randint(lo, hi))).capitalize()
        if s not in seen:
            seen.add(s)
            pool.append(s)
    return pool


class Strings:
    """The shared-string table: a fixed list of texts and how often cells use them."""

    def __init__(self):
        self.texts = []
        self.refs = 0

    def add(self, texts):
        first = len(self.texts)
        self.texts.extend(texts)
        return first

    def xml(self):
        out = [XML_DECL, '<sst xmlns="%s" count="%d" uniqueCount="%d">' % (MAIN_NS, self.refs, len(self.texts))]
        for t in self.texts:
            if t != t.strip() or "\n" in t or "\t" in t:
                out.append('<si><t xml:space="preserve">%s</t></si>' % esc(t))
            else:
                out.append("<si><t>%s</t></si>" % esc(t))
        out.append("</sst>")
        return "".join(out)


def fmt_num(x):
    """The shortest text that reads back as x, as spreadsheet applications store it."""
    if x == int(x) and abs(x) < 1e15:
        return str(int(x))
    r = repr(x)
    return r.replace("e", "E") if "e" in r else r


def write_data_sheet(fh, rng, strings, rows):
    seen = set()
    i_head = strings.add(HEADERS)
    categories = AWKWARD + make_pool(rng, 190, 1, 2, seen)
    i_cat = strings.add(categories)
    regions = ["North", "South", "East", "West", "Central", "Overseas", "Online",
               "Wholesale", "Retail", "Partner", "Internal", "Other"]
    i_reg = strings.add(regions)
    labels = make_pool(rng, 40_000, 1, 3, seen)
    i_lab = strings.add(labels)
    statuses = ["open", "closed", "pending", "cancelled", "on hold"]
    i_sta = strings.add(statuses)
    notes = make_pool(rng, 2_000, 3, 6, seen)
    i_note = strings.add(notes)
    i_needle = strings.add(["needle in the haystack"])

    ncat, nlab, nnote = len(categories), len(labels), len(notes)
    cat_esc = [esc(c) for c in categories]
    reg_esc = [esc(r) for r in regions]
    needle_rows = {rows // 7 * k + 3 for k in range(1, 7)}

    fh.write((XML_DECL + '<worksheet xmlns="%s" xmlns:r="%s"><dimension ref="A1:AD%d"/>'
              '<sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="1" topLeftCell="A2" '
              'activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>'
              '<sheetFormatPr defaultRowHeight="15"/><cols><col min="1" max="1" width="9" customWidth="1"/>'
              '<col min="2" max="3" width="22" customWidth="1"/></cols><sheetData>'
              % (MAIN_NS, REL_NS, rows)).encode())
    head = "".join('<c r="%s1" s="%d" t="s"><v>%d</v></c>' % (col_name(c), S_BOLD, i_head + c)
                   for c in range(len(HEADERS)))
    parts = ['<row r="1">', head, "</row>"]
    refs = len(HEADERS)
    size = 0
    rnd = rng.random
    amount_sum = 0.0
    present = 0

    for rn in range(2, rows + 1):
        # Absent rows never fall on the first or the last row of a shared
        # formula group, nor on the sheet's last row, which the dimension names.
        if rnd() < 0.001 and (rn - 2) % SHARED_BLOCK not in (0, SHARED_BLOCK - 1) and rn != rows:
            continue
        present += 1
        r = str(rn)
        cells = ['<row r="', r, '"><c r="A', r, '"><v>', str(rn - 1), "</v></c>"]
        ap = cells.append
        ci = int(rnd() * ncat)
        ap(f'<c r="B{r}" t="s"><v>{i_cat + ci}</v></c>')
        refs += 1
        if rnd() >= 0.05:
            ap(f'<c r="C{r}" t="s"><v>{i_lab + int(rnd() * nlab)}</v></c>')
            refs += 1
        d = int(rnd() * 25_500_000 - 500_000) / 100
        amount_sum += d
        ap(f'<c r="D{r}" s="{S_MONEY}"><v>{fmt_num(d)}</v></c>')
        ap(f'<c r="E{r}" s="{S_DATE}"><v>{36526 + int(rnd() * 9000)}</v></c>')
        ap(f'<c r="F{r}" s="{S_PCT1}"><v>{fmt_num(int(rnd() * 10000) / 10000)}</v></c>')
        ap(f'<c r="G{r}" s="{S_MONEY}"><f>D{r}*2</f><v>{fmt_num(d * 2)}</v></c>')
        ap(f'<c r="H{r}" t="b"><v>{1 if rnd() < 0.5 else 0}</v></c>')
        if rn % 7 == 0:
            ap(f'<c r="I{r}"><v>{int(rnd() * 1_000_000)}</v></c>')
        if rnd() >= 0.3:
            ap(f'<c r="J{r}"><v>{fmt_num(rnd() * 10.0 ** int(rnd() * 19 - 6))}</v></c>')
        ri = int(rnd() * 12)
        ap(f'<c r="K{r}" t="s"><v>{i_reg + ri}</v></c>')
        q = 1 + int(rnd() * 500)
        ap(f'<c r="L{r}"><v>{q}</v></c>')
        p = int(rnd() * 99_950 + 50) / 100
        ap(f'<c r="M{r}" s="{S_MONEY}"><v>{fmt_num(p)}</v></c>')
        ap(f'<c r="N{r}" s="{S_DOLLAR}"><f>L{r}*M{r}</f><v>{fmt_num(q * p)}</v></c>')
        ap(f'<c r="O{r}" s="{S_STAMP}"><v>{fmt_num(36526 + int(rnd() * 9000 * 1440) / 1440)}</v></c>')
        if rnd() >= 0.25:
            ap(f'<c r="P{r}" s="{S_PCT2}"><v>{fmt_num(int(rnd() * 10000) / 10000)}</v></c>')
        ap(f'<c r="Q{r}" t="s"><v>{i_lab + int(rnd() * nlab)}</v></c>')
        ap(f'<c r="R{r}" s="{S_MILLI}"><v>{fmt_num(int(rnd() * 1e7) / 1000)}</v></c>')
        ap(f'<c r="S{r}" s="{S_THOUSANDS}"><v>{int(rnd() * 50_000_000)}</v></c>')
        ap(f'<c r="T{r}" t="str"><f>B{r}&amp;"/"&amp;K{r}</f><v>{cat_esc[ci]}/{reg_esc[ri]}</v></c>')
        refs += 3
        if rnd() >= 0.5:
            ap(f'<c r="U{r}" t="b"><v>{1 if rnd() < 0.3 else 0}</v></c>')
        if rnd() >= 0.2:
            ap(f'<c r="V{r}"><v>{fmt_num(int(rnd() * 1e6 - 5e5) / 1000)}</v></c>')
        if rnd() >= 0.5:
            ap(f'<c r="W{r}" t="s"><v>{i_lab + int(rnd() * nlab)}</v></c>')
            refs += 1
        k = (rn - 2) // SHARED_BLOCK
        margin = fmt_num(q * p - d)
        if (rn - 2) % SHARED_BLOCK == 0:
            last = min(rn + SHARED_BLOCK - 1, rows)
            ap(f'<c r="X{r}" s="{S_MONEY}"><f t="shared" ref="X{r}:X{last}" si="{k}">L{r}*M{r}-D{r}</f>'
               f'<v>{margin}</v></c>')
        else:
            ap(f'<c r="X{r}" s="{S_MONEY}"><f t="shared" si="{k}"/><v>{margin}</v></c>')
        disc = int(rnd() * 6)
        ap(f'<c r="Y{r}"><v>{disc}</v></c>')
        if disc:
            ap(f'<c r="Z{r}" s="{S_MILLI}"><f>L{r}/Y{r}</f><v>{fmt_num(q / disc)}</v></c>')
        else:
            ap(f'<c r="Z{r}" s="{S_MILLI}" t="e"><f>L{r}/Y{r}</f><v>#DIV/0!</v></c>')
        ap(f'<c r="AA{r}" s="{S_SHORTDATE}"><v>{40000 + int(rnd() * 6000)}</v></c>')
        ap(f'<c r="AB{r}" t="s"><v>{i_sta + int(rnd() * 5)}</v></c>')
        refs += 1
        if rnd() >= 0.4:
            ap(f'<c r="AC{r}" s="{S_PCT1}"><v>{fmt_num(int(rnd() * 4000 - 1000) / 10000)}</v></c>')
        if rn in needle_rows:
            ap(f'<c r="AD{r}" t="s"><v>{i_needle}</v></c>')
            refs += 1
        elif rnd() < 0.25:
            ap(f'<c r="AD{r}" t="s"><v>{i_note + int(rnd() * nnote)}</v></c>')
            refs += 1
        ap("</row>")
        parts.append("".join(cells))
        if len(parts) >= 4096:
            b = "".join(parts).encode()
            fh.write(b)
            size += len(b)
            parts = []
    parts.append("</sheetData></worksheet>")
    b = "".join(parts).encode()
    fh.write(b)
    size += len(b)
    strings.refs = refs
    return size, present, amount_sum


def notes_sheet(rows, present, amount_sum):
    cells = [
        ('A1', 't="inlineStr"', "<is><t>Summary of Data</t></is>"),
        ('A2', 't="inlineStr"', "<is><t>rows</t></is>"),
        ('B2', "", "<f>COUNTA(Data!A2:A%d)</f><v>%d</v>" % (rows, present)),
        ('A3', 't="inlineStr"', "<is><t>amount</t></is>"),
        ('B3', 's="%d"' % S_MONEY, "<f>SUM(Data!D2:D%d)</f><v>%s</v>" % (rows, fmt_num(round(amount_sum, 2)))),
        ('A4', 't="inlineStr"', "<is><t>generated</t></is>"),
        ('B4', 's="%d"' % S_DATE, "<v>46023</v>"),
    ]
    by_row = {}
    for ref, attr, body in cells:
        by_row.setdefault(int(ref[1:]), []).append('<c r="%s" %s>%s</c>' % (ref, attr, body))
    data = "".join('<row r="%d">%s</row>' % (r, "".join(cs)) for r, cs in sorted(by_row.items()))
    return (XML_DECL + '<worksheet xmlns="%s"><dimension ref="A1:B4"/><sheetData>%s</sheetData></worksheet>'
            % (MAIN_NS, data))


def styles_xml():
    fmts = "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (i, esc(c).replace('"', "&quot;"))
                   for i, c in NUM_FMTS)
    xfs = "".join('<xf numFmtId="%d" fontId="%d" fillId="0" borderId="0" xfId="0"%s%s/>'
                  % (n, f, ' applyNumberFormat="1"' if n else "", ' applyFont="1"' if f else "")
                  for n, f in XFS)
    return (XML_DECL + '<styleSheet xmlns="%s"><numFmts count="%d">%s</numFmts>'
            '<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>'
            '<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill>'
            '<fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="%d">%s</cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '</styleSheet>' % (MAIN_NS, len(NUM_FMTS), fmts, len(XFS), xfs))


CONTENT_TYPES = (
    XML_DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet2.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    '</Types>')

ROOT_RELS = (
    XML_DECL + '<Relationships xmlns="%s"><Relationship Id="rId1" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    'Target="xl/workbook.xml"/></Relationships>' % PKG_REL_NS)

WORKBOOK = (
    XML_DECL + '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView/></bookViews><sheets>'
    '<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Notes" sheetId="2" r:id="rId2"/>'
    '</sheets><calcPr calcId="191029"/></workbook>' % (MAIN_NS, REL_NS))

WORKBOOK_RELS = (
    XML_DECL + '<Relationships xmlns="%s">'
    '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Type="%s/worksheet" Target="worksheets/sheet2.xml"/>'
    '<Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/>'
    '<Relationship Id="rId4" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
    '</Relationships>' % (PKG_REL_NS, REL_NS, REL_NS, REL_NS, REL_NS))


class ChunkedWriter:
    """Gathers the row texts into large writes, as the deflate stream likes them."""

    def __init__(self, raw):
        self.raw, self.buf, self.n = raw, [], 0

    def write(self, b):
        self.buf.append(b)
        self.n += len(b)
        if self.n >= CHUNK:
            self.flush()

    def flush(self):
        if self.buf:
            self.raw.write(b"".join(self.buf))
            self.buf, self.n = [], 0


def entry(name):
    info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    # Python 3.13 renamed the field zipfile reads the level from.
    for field in ("compress_level", "_compresslevel"):
        if hasattr(type(info), field):
            setattr(info, field, 6)
            break
    return info


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1_000_000, help="last row number (row 1 holds headers)")
    ap.add_argument("--seed", type=int, default=20260101)
    a = ap.parse_args()
    if a.rows < 2:
        ap.error("--rows must be at least 2")
    start = time.monotonic()
    rng = random.Random(a.seed)
    strings = Strings()
    tmp = a.out + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr(entry("[Content_Types].xml"), CONTENT_TYPES)
        z.writestr(entry("_rels/.rels"), ROOT_RELS)
        z.writestr(entry("xl/workbook.xml"), WORKBOOK)
        z.writestr(entry("xl/_rels/workbook.xml.rels"), WORKBOOK_RELS)
        with z.open(entry("xl/worksheets/sheet1.xml"), "w", force_zip64=True) as raw:
            fh = ChunkedWriter(raw)
            size, present, amount_sum = write_data_sheet(fh, rng, strings, a.rows)
            fh.flush()
        z.writestr(entry("xl/worksheets/sheet2.xml"), notes_sheet(a.rows, present, amount_sum))
        z.writestr(entry("xl/styles.xml"), styles_xml())
        z.writestr(entry("xl/sharedStrings.xml"), strings.xml())
    os.replace(tmp, a.out)
    print("gen_tall: %s, %d rows (%d present), sheet XML %.0f MB, file %.0f MB, %.0f s"
          % (a.out, a.rows, present, size / 1e6, os.path.getsize(a.out) / 1e6, time.monotonic() - start),
          file=sys.stderr)


if __name__ == "__main__":
    main()
