"""The viewers on the terminals users have: 8, 256 and 24-bit colours on
light and dark backgrounds, whether the terminal tells its background or not;
no colour at all when NO_COLOR asks for it, and a redraw as soon as the window
changes size."""

import os
import tempfile
import unittest

from contrast_support import (ADDED, CHANGED, DARK, LIGHT, PLAIN, REMOVED, cell_colours, contrast, diff_line_kinds,
                              summary_kinds)
from sd_support import make_book
from target import needs_pty
from terminal_support import COLS, SGR, Terminal

EXAMPLES = os.path.join(os.environ["CELDO_SOURCE_DIR"], "examples")
OLD_BUDGET, NEW_BUDGET = os.path.join(EXAMPLES, "budget-2025.xlsx"), os.path.join(EXAMPLES, "budget-2026.xlsx")
WHITE, BLACK = "rgb:ffff/ffff/ffff", "rgb:0000/0000/0000"

# The terminals played: what each tells celdo of its background (its answers
# to the query, COLORFGBG), and the colours it really has.
BACKGROUNDS = (
    ("answers OSC 11 light", dict(osc11=WHITE, da1=True), None, LIGHT),
    ("answers OSC 11 dark", dict(osc11=BLACK, da1=True), None, DARK),
    ("only COLORFGBG light", {}, "0;15", LIGHT),
    ("only COLORFGBG dark", {}, "15;0", DARK),
    ("answers nothing", {}, None, DARK),
)
# 8 colours, 256, and 24-bit (ncurses-term's entry).
COLOUR_TERMS = ("xterm", "xterm-256color", "xterm-direct")


def environment(colorfgbg=None):
    """The tests' environment with only what a case sets of what tells celdo of colours."""
    env = {k: v for k, v in os.environ.items() if k not in ("COLORFGBG", "NO_COLOR")}
    if colorfgbg:
        env["COLORFGBG"] = colorfgbg
    return env


def colour_params(raw):
    """The colour parameters of the SGR sequences; 39 and 49 (the default colours) are not colours."""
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



@needs_pty
class BackgroundsTest(unittest.TestCase):
    """Readable on the terminal's background, however celdo learns it."""

    def start(self, *args, term, options, colorfgbg, size=None):
        t = Terminal(*args, term=term, env=environment(colorfgbg), exact_colours=True, **options,
                     **({"size": size} if size else {}))
        self.addCleanup(t.close)
        t.wait_for("Hold Shift")
        return t

    def check_screen(self, t, profile, kinds_of):
        """Every character readable, the content's own text at 4.5:1, and the
        content's colours by kind; kinds_of gives the kinds of a content line."""
        screen = t.screen
        display = screen.display
        help_row = next(i for i, line in enumerate(display) if "Tab: Switch" in line)
        text_col = 3  # the text view's first column: the scroll buttons and a space are left of it
        colours = {}  # kind -> the colours of its characters
        for y, line in enumerate(display):
            for x, ch in enumerate(line):
                if not ch.strip():
                    continue
                fg, bg = cell_colours(screen.buffer[y][x], profile)
                if contrast(fg, bg) < 3:
                    self.fail(f"{ch!r} at row {y} column {x}, {fg:06x} on {bg:06x}, reads at "
                              f"{contrast(fg, bg):.2f}:\n{t.text()}")
            if 0 < y < help_row and text_col <= len(line):
                content = line[text_col:COLS - 3]
                for x, (ch, kind) in enumerate(zip(content, kinds_of(content)), text_col):
                    if ch.strip():
                        colours.setdefault(kind, set()).add(cell_colours(screen.buffer[y][x], profile))
        for fg, bg in colours[PLAIN]:
            self.assertGreaterEqual(contrast(fg, bg), 4.5, f"plain text {fg:06x} on {bg:06x}")
        for kind, seen in colours.items():
            self.assertEqual(len(seen), 1, f"{kind} text in one colour: {seen}")
        shown = [next(iter(seen))[0] for seen in colours.values()]
        self.assertEqual(len(set(shown)), len(shown), f"each kind in its own colour: {colours}")
        # The look is the one for the background: on a light one plain text is
        # the terminal's own foreground, on a dark one celdo's white.
        y = next(i for i, line in enumerate(display) if i > 0 and line.strip())
        first = screen.buffer[y][len(display[y]) - len(display[y].lstrip())]
        self.assertEqual(first.fg == "default", profile is LIGHT, f"the look for the background: {first}")
        return colours

    def test_diff_and_cat_are_readable_on_every_background(self):
        for term in COLOUR_TERMS:
            for name, options, colorfgbg, profile in BACKGROUNDS:
                with self.subTest(term=term, terminal=name, view="diff"):
                    t = self.start("diff", OLD_BUDGET, NEW_BUDGET, term=term, options=options, colorfgbg=colorfgbg)
                    summary = self.check_screen(t, profile, summary_kinds)
                    self.assertEqual(set(summary), {PLAIN, REMOVED, ADDED, CHANGED})
                    t.send("\t")
                    t.wait_for("Category,Item")
                    sheet = self.check_screen(t, profile, diff_line_kinds)
                    self.assertEqual(set(sheet), {PLAIN, REMOVED, ADDED})
                    self.assertEqual(sheet[REMOVED], summary[REMOVED], "the same colour on every tab")
                    self.assertEqual(t.quit(), 0)
                with self.subTest(term=term, terminal=name, view="cat -a"):
                    t = self.start("cat", "-a", NEW_BUDGET, term=term, options=options, colorfgbg=colorfgbg)
                    self.assertEqual(set(self.check_screen(t, profile, lambda line: [PLAIN] * len(line))), {PLAIN})
                    self.assertEqual(t.quit(), 0)

    def test_the_answers_are_read_not_typed(self):
        # In a narrow window the letters of an answer would act as keys: "f"
        # scrolls the tab bar (past Summary), "g" the text, "c" and "b" more.
        cases = (
            ("OSC 11 ended by ST", dict(osc11=WHITE, da1=True), True),
            ("OSC 11 ended by BEL", dict(osc11=WHITE, osc11_end=b"\a", da1=True), True),
            ("OSC 11 dark", dict(osc11=BLACK, da1=True), False),
            ("only DA1", dict(da1=True), False),
            ("after the wait", dict(osc11=WHITE, da1=True, answer_delay=0.3), False),
        )
        for name, options, light in cases:
            with self.subTest(terminal=name):
                t = self.start("diff", OLD_BUDGET, NEW_BUDGET, term="xterm-256color", options=options,
                               colorfgbg=None, size=(60, 20))
                t.pump(0.5)  # time for a late answer to arrive
                display = t.screen.display
                self.assertNotIn("rgb:", t.text())
                self.assertNotIn("64;", t.text())
                # Light looks reverse the selected tab, dark ones give it a background.
                selected = "".join(ch.data for ch in t.screen.buffer[0].values() if ch.reverse or ch.bg != "default")
                self.assertEqual(selected.strip(), "Summary", f"Summary still selected:\n{t.text()}")
                self.assertEqual(display[0].split("|")[0].strip(), "Summary", "the tab bar not scrolled")
                self.assertEqual(display[1].strip(), "", "the view at its first line")
                self.assertEqual(display[2].strip(), "[Sheet Differences]")
                plain = t.screen.buffer[2][display[2].index("[")]
                self.assertEqual(plain.fg == "default", light, f"the look of the answer: {plain}")
                self.assertEqual(t.quit(), 0)

    def test_a_terminal_that_answers_nothing_holds_the_first_frame_up_briefly(self):
        def first_frame(colorfgbg):
            times = []
            for _ in range(3):
                t = Terminal("diff", OLD_BUDGET, NEW_BUDGET, env=environment(colorfgbg))
                self.addCleanup(t.close)
                times.append(t.wait_for("Hold Shift", step=0.005) - t.started)
                self.assertEqual(t.quit(), 0)
            return min(times)

        told, silent = first_frame("15;0"), first_frame(None)
        self.assertLessEqual(silent - told, 0.150, f"first frame {silent:.3f} s after start, {told:.3f} s unasked")


if __name__ == "__main__":
    unittest.main()
