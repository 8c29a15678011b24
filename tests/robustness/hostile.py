"""Damaged and hostile workbooks, made byte by byte.

The zip writer here is our own rather than the zipfile module's, because most
of these packages lie in ways that module refuses to write: sizes and CRCs that
do not match the data, encryption flags without encryption, names twice over.
"""

import struct
import zlib

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

# --- the zip container ---------------------------------------------------------


class Entry:
    """One archive entry. `data` is the uncompressed part; the other fields,
    when given, override what is written about it (a lie, or a raw stream)."""

    def __init__(self, name, data=b"", *, raw=None, crc=None, size=None, flags=0, method=8):
        self.name = name.encode() if isinstance(name, str) else name
        data = data.encode() if isinstance(data, str) else data
        if raw is None:
            raw = deflate(data) if method == 8 else data
        self.raw = raw
        self.method = method
        self.crc = zlib.crc32(data) if crc is None else crc
        self.size = len(data) if size is None else size
        self.flags = flags


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def pack(entries, *, zip64=False):
    """The archive's bytes; with zip64 every size and offset goes through the ZIP64 fields."""
    out = bytearray()
    central = bytearray()
    version = 45 if zip64 else 20
    big = 0xFFFFFFFF
    for e in entries:
        offset = len(out)
        if zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, e.size, len(e.raw))
            central_extra = struct.pack("<HHQQQ", 1, 24, e.size, len(e.raw), offset)
            sizes = (big, big)
            where = big
        else:
            local_extra = central_extra = b""
            sizes = (len(e.raw), e.size)
            where = offset
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, e.flags, e.method, 0, 0x21, e.crc, *sizes,
                           len(e.name), len(local_extra))
        out += e.name + local_extra + e.raw
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, e.flags, e.method, 0, 0x21, e.crc,
                               *sizes, len(e.name), len(central_extra), 0, 0, 0, 0, where)
        central += e.name + central_extra
    cd_offset = len(out)
    out += central
    count = len(entries)
    if zip64:
        eocd64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, eocd64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, big, big, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), cd_offset, 0)
    return bytes(out)


# --- a small valid workbook --------------------------------------------------------

SHEET1 = (
    f'<worksheet xmlns="{NS}"><sheetData>'
    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c></row>'
    '<row r="2"><c r="A2" t="inlineStr"><is><t>hello</t></is></c><c r="B2"><f>B1*2</f><v>84</v></c></row>'
    "</sheetData></worksheet>"
)
# What `cat -n Sheet1` and `cat -f -n Sheet1` print for SHEET1.
SHEET1_CSV = b"alpha,42\nhello,84\n"
SHEET1_FORMULAS = b"alpha,42\nhello,B1*2\n"
SST = f'<sst xmlns="{NS}" count="1" uniqueCount="1"><si><t>alpha</t></si></sst>'
STYLES = (
    f'<styleSheet xmlns="{NS}"><numFmts count="1"><numFmt numFmtId="164" formatCode="0.0"/></numFmts>'
    '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>'
)


def content_types(sheet_count):
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i}.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        for i in range(1, sheet_count + 1)
    )
    return (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        f"{overrides}</Types>"
    )


def rels(targets):
    """targets: (id, type's last segment, target[, "External"])."""
    items = "".join(
        f'<Relationship Id="{t[0]}" Type="{REL}{t[1]}" Target="{t[2]}"'
        + (f' TargetMode="{t[3]}"' if len(t) > 3 else "")
        + "/>"
        for t in targets
    )
    return f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{items}</Relationships>'


def workbook_xml(names):
    sheets = "".join(f'<sheet name="{n}" sheetId="{i}" r:id="rId{i}"/>' for i, n in enumerate(names, 1))
    return f'<workbook xmlns="{NS}" xmlns:r="{RNS}"><sheets>{sheets}</sheets></workbook>'


def parts(sheets=(("Sheet1", SHEET1),), *, workbook=None, workbook_rels=None, sst=SST, styles=STYLES):
    """The parts of a workbook as (name, bytes-or-str), in archive order.
    sheets: (name, xml) pairs; the n-th is stored as xl/worksheets/sheet<n>.xml."""
    names = [n for n, _ in sheets]
    targets = [(f"rId{i}", "worksheet", f"worksheets/sheet{i}.xml") for i in range(1, len(names) + 1)]
    targets += [("rIdS", "sharedStrings", "sharedStrings.xml"), ("rIdT", "styles", "styles.xml")]
    out = [
        ("[Content_Types].xml", content_types(len(names))),
        ("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")])),
        ("xl/workbook.xml", workbook if workbook is not None else workbook_xml(names)),
        ("xl/_rels/workbook.xml.rels", workbook_rels if workbook_rels is not None else rels(targets)),
    ]
    out += [(f"xl/worksheets/sheet{i}.xml", xml) for i, (_, xml) in enumerate(sheets, 1)]
    out += [("xl/sharedStrings.xml", sst), ("xl/styles.xml", styles)]
    return out


def book(*, zip64=False, **kw):
    return pack([Entry(n, d) for n, d in parts(**kw)], zip64=zip64)


def with_entry(name, entry_for, **kw):
    """A workbook whose entry `name` is made by entry_for(data) instead of plainly."""
    entries = []
    for n, d in parts(**kw):
        d = d.encode() if isinstance(d, str) else d
        entries.append(entry_for(d) if n == name else Entry(n, d))
    return pack(entries)


def sheet(rows_xml, *, head=""):
    return f'{head}<worksheet xmlns="{NS}"><sheetData>{rows_xml}</sheetData></worksheet>'


# --- a deflate bomb ------------------------------------------------------------------


def _gf2_times(matrix, vec):
    out = 0
    i = 0
    while vec:
        if vec & 1:
            out ^= matrix[i]
        vec >>= 1
        i += 1
    return out


def _gf2_square(matrix):
    return [_gf2_times(matrix, m) for m in matrix]


def crc32_combine(crc1, crc2, len2):
    """The CRC of A+B from the CRCs of A and B and B's length (zlib's method)."""
    op = [0xEDB88320] + [1 << i for i in range(31)]  # feeds one zero bit
    for _ in range(3):
        op = _gf2_square(op)  # ... then two, four, eight: one zero byte
    while len2:
        if len2 & 1:
            crc1 = _gf2_times(op, crc1)
        op = _gf2_square(op)
        len2 >>= 1
    return crc1 ^ crc2


def bomb_sheet(total):
    """A worksheet part of `total` bytes, mostly white space inside <sheetData>,
    as (raw deflate stream, CRC, size). A block of spaces is compressed once
    after a full flush, which leaves no history behind, so the same compressed
    block can be repeated as often as needed: a few MB stand for many GB."""
    head = f'<worksheet xmlns="{NS}"><sheetData>'.encode()
    tail = b'<row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    block = b" " * (1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    packed_block = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    end = c.compress(tail) + c.flush()
    count = (total - len(head) - len(tail)) // len(block)
    crc_block = zlib.crc32(block)
    # CRC of `count` blocks, by doubling.
    crc_run, run_len, crc_blocks, have = crc_block, len(block), 0, 0
    n = count
    while n:
        if n & 1:
            crc_blocks = crc32_combine(crc_blocks, crc_run, run_len) if have else crc_run
            have += run_len
        crc_run = crc32_combine(crc_run, crc_run, run_len)
        run_len *= 2
        n >>= 1
    crc = crc32_combine(zlib.crc32(head), crc_blocks, have)
    crc = crc32_combine(crc, zlib.crc32(tail), len(tail))
    size = len(head) + have + len(tail)
    return start + packed_block * count + end, crc, size
