"""The viewers on the terminals users have: 8 and 256 colours, no colour at
all when NO_COLOR asks for it, and a redraw as soon as the window changes size."""

import os
import re
import tempfile
import unittest

from sd_support import make_book
from target import needs_pty
from terminal_support import Terminal

# Colour parameters of SGR sequences; 39 and 49 (the default colours) are not colours.
SGR = re.compile(rb"\x1b\[([0-9;:]*)m")


def colour_params(raw):
    found = set()
    for match in SGR.finditer(raw):
        params = [p for p in match.group(1).split(b";") if p]
        i = 0
        while i < len(params):
            p = params[i].split(b":")[0]
            n = int(p) if p.isdigit() else 0
            if n in (38, 48):
                kind = params[i + 1] if i + 1 < len(params) else b""
                found.add(f"{n};{kind.decode()}")
                i += 3 if kind == b"5" else 5
                continue
            if 30 <= n <= 37 or 40 <= n <= 47 or 90 <= n <= 97 or 100 <= n <= 107:
                found.add(str(n))
            i += 1
    return found


@needs_pty
class TerminalsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.old = make_book(os.path.join(cls.tmp.name, "old.xlsx"), {"Data": {"A1": "id", "A2": "kept", "A3": "gone"}})
        cls.new = make_book(os.path.join(cls.tmp.name, "new.xlsx"), {"Data": {"A1": "id", "A2": "kept", "A3": "came"}})

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def viewer(self, term, env=None):
        t = Terminal("diff", self.old, self.new, term=term, env=env)
        self.addCleanup(t.close)
        t.wait_for("Hold Shift")
        t.send("\t")
        t.wait_for("came")
        return t

    def test_each_terminal_shows_the_same_screen_in_the_colours_it_has(self):
        screens = {}
        for term, allowed in (("xterm", "8"), ("linux", "8"), ("screen", "8"), ("xterm-256color", "256"),
                              ("tmux-256color", "256")):
            with self.subTest(term=term):
                env = None
                if term == "linux":
                    # ncurses loads the console mouse library (gpm) for this terminal and
                    # unloads it at the end, leaking a few bytes the leak checker cannot
                    # name: not ours to fix.
                    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                t = self.viewer(term, env=env)
                screens[term] = t.text()
                self.assertEqual(t.quit(), 0)
                colours = colour_params(bytes(t.raw))
                self.assertTrue(colours, "the markers are coloured")
                self.assertFalse({c for c in colours if c.endswith(";2")}, "no 24-bit colour sent")
                if allowed == "8":
                    self.assertFalse({c for c in colours if ";" in c}, f"only the 8 colours: {colours}")
        self.assertEqual(len(set(screens.values())), 1, "every terminal shows the same text")

    def test_no_color_sends_no_colour_and_reverses_what_a_background_marks(self):
        t = self.viewer("xterm-256color", env=dict(os.environ, NO_COLOR="1"))
        row = next(i for i, line in enumerate(t.screen.display) if "Summary" in line)
        col = t.screen.display[row].index("Data")
        selected = t.screen.buffer[row][col]
        self.assertTrue(selected.reverse, "the selected tab stands out without colour")
        self.assertIn("came", t.text())
        self.assertEqual(t.quit(), 0)
        self.assertEqual(colour_params(bytes(t.raw)), set())

    def test_a_resize_redraws_at_once(self):
        t = self.viewer("xterm-256color")
        t.resize(90, 20)
        t.pump(0.5)
        help_line = next(line for line in t.screen.display if "Hold Shift" in line)
        self.assertEqual(len(t.screen.display), 20)
        self.assertEqual(help_line.strip(), "Hold Shift to change the key behavior.")
        start = help_line.index("Hold")
        self.assertLessEqual(abs(start - (90 - len(help_line.strip())) // 2), 1, "centred in the new width")
        self.assertEqual(t.quit(), 0)


if __name__ == "__main__":
    unittest.main()
