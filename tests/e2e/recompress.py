#!/usr/bin/env python3
"""Rewrites a workbook so that its deflated entries hold the block layouts that
real writers leave and a naive reuse of an old stream gets wrong: empty stored
blocks from sync or full flushes every so many bytes of text (as Excel writes
them), and, in the Go-like mode, stretches that do not compress kept in real
stored blocks of up to 65,535 bytes, each run closed by an empty one.

Every other entry is copied as it lies in the file, byte for byte, and the
entries keep their order, names and extra fields.

    python3 tests/e2e/recompress.py IN OUT --every 1M [--full] [--stored-incompressible]
"""

import argparse
import re
import struct
import sys
import zipfile
import zlib

WINDOW = 32 * 1024
MAX_STORED = 65535
# A stored block that is not the last, at a byte boundary: the three header
# bits and the padding that follows them make one zero byte.
EMPTY_STORED = b"\x00\x00\x00\xff\xff"
# A last block of fixed codes holding only the end-of-block code, as zlib
# ends a stream whose text was all flushed before.
EMPTY_FINAL = b"\x03\x00"

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")
LOCAL_SIG, CENTRAL_SIG, END_SIG = 0x04034B50, 0x02014B50, 0x06054B50
ZIP64_EXTRA = 0x0001


def stored_blocks(data):
    """`data` as stored blocks of at most 65,535 bytes, none of them the last."""
    out = bytearray()
    for at in range(0, len(data), MAX_STORED):
        piece = data[at:at + MAX_STORED]
        out += b"\x00" + struct.pack("<HH", len(piece), len(piece) ^ 0xFFFF) + piece
    return bytes(out)


def incompressible(piece, level, ratio):
    return len(zlib.compress(piece, level)) >= ratio * len(piece)


def runs(data, level, stored_ratio, probe):
    """(start, end, stored) stretches of `data`: probes of `probe` bytes that
    deflate to at least `stored_ratio` of their size are to be stored."""
    if stored_ratio is None:
        return [(0, len(data), False)]
    out = []
    for at in range(0, len(data), probe):
        stored = incompressible(data[at:at + probe], level, stored_ratio)
        end = min(len(data), at + probe)
        if out and out[-1][2] == stored:
            out[-1] = (out[-1][0], end, stored)
        else:
            out.append((at, end, stored))
    return out


class Layout:
    """What deflate_flushed put in a stream: the lengths of its non-empty
    stored blocks, and how many empty stored blocks (each flush makes one)."""

    def __init__(self):
        self.stored = []
        self.empty = 0

    def add(self, other):
        self.stored += other.stored
        self.empty += other.empty


def deflate_flushed(data, every=None, full=False, stored_ratio=None, level=6, probe=16 * 1024, layout=None):
    """A raw deflate stream of `data` with a sync flush (a full one when `full`)
    after every `every` bytes of text. With `stored_ratio`, stretches that do
    not compress (see runs) go into stored blocks instead; the compressed runs
    between them are made each by a compressor of its own, given the 32 KB of
    text before as its dictionary so that they still refer back past the
    stored run, and each ends with a sync flush so the next piece starts at a
    byte boundary. `layout`, a Layout, learns what blocks were made."""
    data = bytes(data)
    if every is not None and every <= 0:
        raise ValueError("every must be positive")
    layout = layout if layout is not None else Layout()
    out = bytearray()
    stretches = runs(data, level, stored_ratio, probe)
    ended = False
    for i, (start, end, stored) in enumerate(stretches):
        last = i == len(stretches) - 1
        if stored:
            out += stored_blocks(data[start:end]) + EMPTY_STORED
            layout.stored += [min(MAX_STORED, end - at) for at in range(start, end, MAX_STORED)]
            layout.empty += 1
            continue
        zdict = data[max(0, start - WINDOW):start]
        c = (zlib.compressobj(level, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY, zdict) if zdict
             else zlib.compressobj(level, zlib.DEFLATED, -15))
        at = start
        while at < end:
            stop = min(end, (at // every + 1) * every) if every else end
            out += c.compress(data[at:stop])
            if last and stop == end:
                out += c.flush()
                ended = True
            else:
                # zlib ends every sync or full flush with an empty stored block.
                out += c.flush(zlib.Z_FULL_FLUSH if full else zlib.Z_SYNC_FLUSH)
                layout.empty += 1
            at = stop
    if not ended:
        out += EMPTY_FINAL
    return bytes(out)


def _zip_records(raw):
    """The end record and the central records of a zip file, as (fields, name,
    extra, comment) with the fields unpacked."""
    at = raw.rfind(struct.pack("<I", END_SIG), max(0, len(raw) - 65557))
    if at < 0:
        raise ValueError("no end of central directory record")
    end = END.unpack_from(raw, at)
    count, cd_size, cd_offset = end[4], end[5], end[6]
    if 0xFFFF in (end[3], end[4]) or 0xFFFFFFFF in (cd_size, cd_offset):
        raise ValueError("ZIP64 archives are not handled")
    comment = raw[at + END.size:at + END.size + end[7]]
    records = []
    p = cd_offset
    for _ in range(count):
        fields = CENTRAL.unpack_from(raw, p)
        if fields[0] != CENTRAL_SIG:
            raise ValueError("bad central directory record")
        nlen, elen, clen = fields[10], fields[11], fields[12]
        name = raw[p + CENTRAL.size:p + CENTRAL.size + nlen]
        extra = raw[p + CENTRAL.size + nlen:p + CENTRAL.size + nlen + elen]
        ccomment = raw[p + CENTRAL.size + nlen + elen:p + CENTRAL.size + nlen + elen + clen]
        if 0xFFFFFFFF in (fields[8], fields[9], fields[16]):
            raise ValueError("ZIP64 archives are not handled")
        records.append([list(fields), name, extra, ccomment])
        p += CENTRAL.size + nlen + elen + clen
    return records, cd_offset, comment


def _without_zip64(extra):
    out, i = bytearray(), 0
    while i + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, i)
        if kind != ZIP64_EXTRA:
            out += extra[i:i + 4 + size]
        i += 4 + size
    return bytes(out)


def recompress(src, dst, every=1 << 20, full=False, stored_incompressible=False, stored_ratio=0.9, min_size=0,
               level=6, only=None):
    """Writes `src` to `dst` with each deflated entry of at least `min_size`
    bytes (or, with `only`, each entry whose name `only` accepts) deflated
    anew by deflate_flushed. Returns {name: Layout} of the entries rewritten."""
    with open(src, "rb") as fh:
        raw = fh.read()
    records, cd_offset, comment = _zip_records(raw)
    starts = sorted({r[0][16] for r in records} | {cd_offset})
    span_end = {s: e for s, e in zip(starts, starts[1:])}
    rewritten = {}
    with zipfile.ZipFile(src) as z:
        infos = {i.header_offset: i for i in z.infolist()}
        out = bytearray()
        new_offset = {}
        for fields, name, extra, _ in sorted(records, key=lambda r: r[0][16]):
            offset = fields[16]
            info = infos[offset]
            new_offset[offset] = len(out)
            wanted = only(info.filename) if only else info.file_size >= min_size
            if info.compress_type != zipfile.ZIP_DEFLATED or not wanted:
                out += raw[offset:span_end[offset]]
                continue
            if info.flag_bits & 0x1:
                raise ValueError(f"{info.filename}: encrypted entries are not handled")
            data = z.read(info)
            layout = Layout()
            stream = deflate_flushed(data, every, full, stored_ratio if stored_incompressible else None, level,
                                     layout=layout)
            if len(stream) > 0xFFFFFFFF or len(data) > 0xFFFFFFFF:
                raise ValueError(f"{info.filename}: too big without ZIP64")
            lf = LOCAL.unpack_from(raw, offset)
            lname = raw[offset + LOCAL.size:offset + LOCAL.size + lf[9]]
            lextra = _without_zip64(raw[offset + LOCAL.size + lf[9]:offset + LOCAL.size + lf[9] + lf[10]])
            flags = lf[2] & ~0x8  # sizes in the header: no data descriptor after the data
            crc = zlib.crc32(data) & 0xFFFFFFFF
            out += LOCAL.pack(LOCAL_SIG, lf[1], flags, zipfile.ZIP_DEFLATED, lf[4], lf[5], crc, len(stream),
                              len(data), len(lname), len(lextra))
            out += lname + lextra + stream
            fields[3], fields[4], fields[7], fields[8], fields[9] = flags, zipfile.ZIP_DEFLATED, crc, len(stream), \
                len(data)
            rewritten[info.filename] = layout
    cd_start = len(out)
    for fields, name, extra, ccomment in records:
        if infos[fields[16]].filename in rewritten:
            extra = _without_zip64(extra)
        fields[11] = len(extra)
        fields[16] = new_offset[fields[16]]
        if fields[16] > 0xFFFFFFFF:
            raise ValueError("too big without ZIP64")
        out += CENTRAL.pack(*fields) + name + extra + ccomment
    out += END.pack(END_SIG, 0, 0, len(records), len(records), len(out) - cd_start, cd_start, len(comment)) + comment
    with open(dst, "wb") as fh:
        fh.write(out)
    with zipfile.ZipFile(dst) as z:
        bad = z.testzip()
        if bad is not None:
            raise ValueError(f"{dst}: {bad} does not inflate to its checksum")
    return rewritten


def size(text):
    m = re.fullmatch(r"(\d+)([KMG]?)B?", text.strip(), re.I)
    if not m:
        raise argparse.ArgumentTypeError(f"not a size: {text}")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2).upper()]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--every", type=size, default=size("1M"), help="bytes of text between flushes (64K, 1M, 4M...)")
    p.add_argument("--full", action="store_true", help="full flushes (no reference back across them)")
    p.add_argument("--stored-incompressible", action="store_true",
                   help="put stretches that do not compress into stored blocks")
    p.add_argument("--stored-ratio", type=float, default=0.9,
                   help="a 16 KB stretch is stored when it deflates to at least this share of its size")
    p.add_argument("--min-size", type=size, default=0, help="rewrite only entries of at least this many bytes")
    p.add_argument("--level", type=int, default=6)
    a = p.parse_args(argv)
    layouts = recompress(a.input, a.output, a.every, a.full, a.stored_incompressible, a.stored_ratio, a.min_size,
                         a.level)
    for name, layout in layouts.items():
        print(f"{name}: {layout.empty} empty stored blocks, {len(layout.stored)} stored blocks of "
              f"{sum(layout.stored)} bytes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
