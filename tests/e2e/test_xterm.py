"""The diff viewer in a real xterm on a light and a dark background, read back
from the pixels of a screenshot: its text reads on either without the user
saying which one they have."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
from collections import Counter

import pyte

from contrast_support import ADDED, CHANGED, PLAIN, REMOVED, contrast, diff_line_kinds, summary_kinds
from target import posix_only

CELDO = os.environ["CELDO"]
SOURCE = os.environ["CELDO_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "examples")
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xterm_relay.py")
SCREENSHOTS = os.path.join(os.environ.get("CELDO_BINARY_DIR", tempfile.gettempdir()), "tests", "e2e", "screenshots")
COLS, ROWS = 110, 30
KEYS = "key names"  # the keys named in the help line
KINDS = (PLAIN, REMOVED, ADDED, CHANGED, KEYS)

# name, xterm's terminal type, its colour options (xterm's default is black on white).
PROFILES = (
    ("light-xterm", "xterm", []),
    ("light-xterm-256color", "xterm-256color", []),
    ("dark-xterm", "xterm", ["-bg", "black", "-fg", "white"]),
    ("dark-xterm-256color", "xterm-256color", ["-bg", "black", "-fg", "white"]),
)
TOOLS = ("xterm", "Xvfb", "xwd")


def read_xwd(data):
    """An XWD screenshot (ZPixmap, 24 or 32 bits a pixel) as (width, height, rows of 0xRRGGBB)."""
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    colours = header[19]
    pixels = data[header_size + colours * 12:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = []
        for x in range(0, len(line), step):
            v = int.from_bytes(line[x:x + step], order)
            row.append(((v & masks[0]) >> shifts[0]) << 16 | ((v & masks[1]) >> shifts[1]) << 8 |
                       (v & masks[2]) >> shifts[2])
        rows.append(row)
    return width, height, rows


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + b"".join(struct.pack(">I", v)[1:] for v in row) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
                chunk(b"IEND", b""))


def cell_grid(width, height):
    """The character cell size and the border around the cells of a window
    of COLS x ROWS cells: the cells fill it but for an even border."""
    for border in range(0, 20):
        inner_w, inner_h = width - 2 * border, height - 2 * border
        if inner_w > 0 and inner_w % COLS == 0 and inner_h > 0 and inner_h % ROWS == 0:
            return inner_w // COLS, inner_h // ROWS, border
    raise AssertionError(f"no grid of {COLS}x{ROWS} cells in a {width}x{height} window")


def help_kinds(line):
    """The kind of each character of the help line: "Tab: Switch tab | b / f: ..."."""
    kinds, kind = [], KEYS
    for ch in line:
        if ch == ":":
            kind = PLAIN
        elif ch == "|":
            kinds.append(PLAIN)
            kind = KEYS
            continue
        kinds.append(kind)
    return kinds


@posix_only("xterm runs under an X server")
@unittest.skipUnless(all(shutil.which(tool) for tool in TOOLS), f"needs {', '.join(TOOLS)}")
class XtermTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        read, write = os.pipe()
        # -displayfd: the server takes a free display and says which.
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten",
                                       "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        os.close(write)
        display = b""
        while not display.endswith(b"\n"):
            got = os.read(read, 16)
            if not got:
                break
            display += got
        os.close(read)
        if not display.strip():
            cls.server.kill()
            cls.server.wait()
            raise unittest.SkipTest("Xvfb did not start")
        cls.env = {k: v for k, v in os.environ.items() if k not in ("COLORFGBG", "NO_COLOR", "WINDOWID")}
        cls.env["DISPLAY"] = ":" + display.decode().strip()
        cls.tmp = tempfile.TemporaryDirectory()
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.figures = {}

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.tmp.cleanup()
        if cls.figures:
            print("\ncontrast measured on screen (lowest of each kind, and its colour):")
            print(f"{'profile':22}" + "".join(f"{kind:>18}" for kind in KINDS))
            for name, figures in cls.figures.items():
                print(f"{name:22}" + "".join("{:>9.2f}:1 #{:06x}".format(*figures[kind]) if kind in figures
                                             else " " * 18 for kind in KINDS))

    def start(self, name, term, colours):
        keys = os.path.join(self.tmp.name, name + ".keys")
        log = os.path.join(self.tmp.name, name + ".log")
        os.mkfifo(keys)
        command = ["/usr/bin/python3", RELAY, keys, log, CELDO, "diff", os.path.join(EXAMPLES, "budget-2025.xlsx"),
                   os.path.join(EXAMPLES, "budget-2026.xlsx")]
        xterm = subprocess.Popen(["xterm", "-geometry", f"{COLS}x{ROWS}+0+0", "-T", name, "-tn", term, *colours,
                                  "-e", *command], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: xterm.poll() is None and (xterm.kill(), xterm.wait()))
        screen = pyte.Screen(COLS, ROWS)
        return xterm, keys, log, screen, pyte.ByteStream(screen)

    def wait_for(self, needle, log, screen, stream, seen):
        """Reads what celdo drew until `needle` is on the screen; how much of the log was read."""
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    f.seek(seen)
                    data = f.read()
                seen += len(data)
                stream.feed(data)
                if any(needle in line for line in screen.display):
                    return seen
            time.sleep(0.05)
        raise AssertionError(f"{needle!r} not drawn:\n" + "\n".join(screen.display))

    def screenshot(self, name):
        """The window's pixels once xterm has finished drawing: two grabs alike."""
        previous = None
        end = time.monotonic() + 5
        while True:
            grab = subprocess.run(["xwd", "-name", name.split(".")[0], "-silent"], env=self.env,
                                  capture_output=True, check=True).stdout
            if grab == previous or time.monotonic() > end:
                break
            previous = grab
            time.sleep(0.15)
        width, height, rows = read_xwd(grab)
        write_png(os.path.join(SCREENSHOTS, name + ".png"), rows)
        return width, height, rows

    def measure(self, image, screen, row_kinds):
        """Per kind, the contrast of each character cell's ink (its second
        commonest colour) on its background (its commonest); row_kinds gives
        each row to measure and the kinds of its characters."""
        width, height, pixels = image
        cw, ch, border = cell_grid(width, height)
        found = {}
        for y, kinds in row_kinds:
            line = screen.display[y]
            for x, kind in kinds:
                if not line[x].strip():
                    continue
                counts = Counter(pixels[border + y * ch + dy][border + x * cw + dx]
                                 for dy in range(ch) for dx in range(cw))
                colours = [colour for colour, _ in counts.most_common(2)]
                # A cell of one colour has its text drawn in its background's colour.
                ratio = contrast(colours[0], colours[-1])
                found.setdefault(kind, []).append((ratio, y, x, line[x], colours))
        return found

    def content_rows(self, screen, kinds_of):
        """The view's rows between the tab bar and the help line, with the kinds of their characters."""
        display = screen.display
        help_row = next(i for i, line in enumerate(display) if "Tab: Switch" in line)
        rows = []
        for y in range(1, help_row):
            text = display[y][3:COLS - 3]  # the scroll buttons and a space either side
            rows.append((y, list(enumerate(kinds_of(text), 3))))
        rows.append((help_row, list(enumerate(help_kinds(display[help_row])))))
        return rows

    def assert_reads(self, cell, kind, least):
        ratio, y, x, char, pixels = cell
        self.assertGreaterEqual(ratio, least, f"{kind} {char!r} at row {y} column {x}: "
                                f"{' on '.join(f'#{p:06x}' for p in reversed(pixels))}")

    def test_text_reads_on_light_and_dark_xterms(self):
        for name, term, colours in PROFILES:
            with self.subTest(profile=name):
                xterm, keys, log, screen, stream = self.start(name, term, colours)
                seen = self.wait_for("Hold Shift", log, screen, stream, 0)
                summary = self.measure(self.screenshot(name + ".summary"), screen,
                                       self.content_rows(screen, summary_kinds))
                with open(keys, "wb") as f:
                    f.write(b"\t")
                self.wait_for("Category,Item", log, screen, stream, seen)
                sheet_rows = self.content_rows(screen, diff_line_kinds)
                sheet = self.measure(self.screenshot(name + ".sheet"), screen, sheet_rows)
                with open(keys, "wb") as f:
                    f.write(b"q")
                self.assertEqual(xterm.wait(timeout=10), 0)

                found = {kind: summary.get(kind, []) + sheet.get(kind, []) for kind in KINDS}
                # The lowest of each kind, and the colour its text is drawn in.
                self.figures[name] = {kind: (min(cells)[0], Counter(c[4][-1] for c in cells).most_common(1)[0][0])
                                      for kind, cells in found.items() if cells}
                for kind in KINDS:
                    self.assertTrue(found[kind], f"no {kind} text on screen")
                    for cell in found[kind]:
                        self.assert_reads(cell, kind, 4.5 if kind == PLAIN else 3)
                # The sheet's first row, where the old white on white showed nothing, all at 4.5:1.
                header = next(y for y, line in enumerate(screen.display) if "Category,Item" in line)
                for kind, cells in sheet.items():
                    for cell in cells:
                        if cell[1] == header:
                            self.assert_reads(cell, kind, 4.5)
                marks = [self.figures[name][kind][1] for kind in (PLAIN, REMOVED, ADDED, CHANGED)]
                self.assertEqual(len(set(marks)), 4, "plain, removed, added and changed text in colours of their own: "
                                 + ", ".join(f"#{colour:06x}" for colour in marks))


if __name__ == "__main__":
    unittest.main()
