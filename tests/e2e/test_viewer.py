"""`cat --all` in a real terminal (tmux): tabs, keys, mouse, leaving, and the terminal given back."""

import itertools
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

import xlsxwriter

from target import WINDOWS, posix_only

CELDO = os.environ["CELDO"]
WIDTH, HEIGHT = 120, 20


def make_workbook(path):
    book = xlsxwriter.Workbook(path)
    first = book.add_worksheet("Sheet1")
    for r in range(60):
        first.write_string(r, 0, "r%d" % (r + 1))
        first.write_number(r, 1, r + 1)
    data = book.add_worksheet("Data")
    data.write_string(0, 0, "[red]hello")
    data.write_string(0, 1, "日本語")
    data.write_formula(0, 2, "=1+2", None, 3)
    book.close()


class Terminal:
    """One tmux server of our own with one pane running a shell command."""

    _serial = itertools.count()

    def __init__(self, command):
        # A fresh socket name each time: a name reused while the previous
        # server is still shutting down makes new-session fail at random.
        self.socket = "celdo-e2e-%d-%d" % (os.getpid(), next(Terminal._serial))
        subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
             "env", "TERM=xterm-256color", "sh", "-c", command + "; echo EXIT=$?; sleep 600"],
            check=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True, capture_output=True,
                              text=True).stdout

    def screen(self, colours=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if colours else []))

    def lines(self):
        return self.screen().split("\n")

    def wait_for(self, text, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.screen():
                return
            time.sleep(0.05)
        raise AssertionError("%r never showed; screen:\n%s" % (text, self.screen()))

    def wait_until(self, predicate, what, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("%s never happened; screen:\n%s" % (what, self.screen()))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def raw(self, text):
        self.tmux("send-keys", "-l", text)

    def click(self, x, y, button=0):
        # SGR mouse reports, 1-based cells: press then release.
        self.raw("\x1b[<%d;%d;%dM\x1b[<%d;%d;%dm" % (button, x + 1, y + 1, button, x + 1, y + 1))

    def flag(self, name):
        return self.tmux("display-message", "-p", "#{%s}" % name).strip()

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


IN_TMUX = posix_only("a POSIX terminal in tmux; Wine's console draws wide characters twice and keeps no "
                     "alternate screen, so test_windows drives the console viewer on its own terms")


class ViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("tmux") is None:
            raise unittest.SkipTest("tmux is not installed")
        cls.dir = tempfile.mkdtemp()
        cls.book = os.path.join(cls.dir, "book.xlsx")
        make_workbook(cls.book)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def start(self, extra=""):
        term = Terminal("echo BEFORE; '%s' cat --all %s '%s'" % (CELDO, extra, self.book))
        self.addCleanup(term.close)
        term.wait_for("Hold Shift to change the key behavior.")
        return term

    def page_line(self, term):
        return term.lines()[1][3:].rstrip()

    def assert_restored(self, term, status="EXIT=0"):
        term.wait_for(status)
        text = term.screen()
        self.assertIn("BEFORE", text)
        self.assertNotIn("Hold Shift", text)
        self.assertEqual(term.flag("alternate_on"), "0")
        self.assertEqual(term.flag("mouse_any_flag"), "0")
        self.assertEqual(term.flag("cursor_flag"), "1")

    @IN_TMUX
    def test_tabs_keys_and_quit(self):
        term = self.start()
        self.assertEqual(term.lines()[0].rstrip(), "    Sheet1  |  Data")
        self.assertEqual(self.page_line(term), "r1,1")
        self.assertIn("Tab: Switch tab | b / f: Scroll tab", term.screen())
        # The first tab is highlighted: black on white.
        self.assertIn("\x1b[30m\x1b[107m Sheet1 ", term.screen(colours=True))

        term.keys("j", "j")
        term.wait_until(lambda: self.page_line(term) == "r3,3", "scrolling by j")
        term.keys("G")
        term.wait_until(lambda: term.lines()[HEIGHT - 3][3:].rstrip() == "r60,60", "G to the last line")
        term.keys("g", "Tab")
        term.wait_for("hello")
        self.assertEqual(self.page_line(term), "hello,日本語,3")
        self.assertIn("\x1b[91mhello", term.screen(colours=True))  # [red] in the cell text
        term.keys("BTab")
        term.wait_until(lambda: self.page_line(term) == "r1,1", "Shift+Tab back to Sheet1")
        term.keys("q")
        self.assert_restored(term)

    @IN_TMUX
    def test_mouse_click_on_a_tab(self):
        term = self.start()
        data = term.lines()[0].index("Data")
        term.click(data, 0)
        term.wait_for("hello")
        time.sleep(0.6)  # a click within 500 ms of the last one would be a double click
        term.click(5, 0, button=2)  # a right click selects too
        term.wait_until(lambda: self.page_line(term) == "r1,1", "a right click on Sheet1")
        term.raw("\x1b[<65;20;5M")  # wheel down on the page
        term.wait_until(lambda: self.page_line(term) == "r2,2", "scrolling by the wheel")
        term.keys("Escape")
        self.assert_restored(term)

    @IN_TMUX
    def test_ctrl_c_and_alt_q_leave_with_status_0(self):
        for key in (["C-c"], ["M-q"]):
            term = self.start()
            term.keys(*key)
            self.assert_restored(term)

    @IN_TMUX
    def test_formula_texts(self):
        term = self.start("--formula")
        term.keys("Tab")
        term.wait_for("hello")
        self.assertIn("1+2", self.page_line(term))
        term.keys("q")
        self.assert_restored(term)

    @IN_TMUX
    def test_sigterm_restores_the_terminal(self):
        term = self.start()
        shell = term.flag("pane_pid")
        pid = subprocess.run(["pgrep", "-P", shell, "celdo"], capture_output=True, text=True).stdout.split()
        self.assertEqual(len(pid), 1)
        os.kill(int(pid[0]), signal.SIGTERM)
        self.assert_restored(term, "EXIT=143")

    def test_without_a_terminal(self):
        for env in ({}, {"TERM": "no-such-terminal-xyz"}):
            with self.subTest(env=env):
                if env:
                    if WINDOWS:
                        self.skipTest("POSIX only: TERM names no terminal description on Windows")
                    # A terminal that cannot be set up: run inside tmux with an unknown TERM.
                    term = Terminal("TERM=no-such-terminal-xyz '%s' cat --all '%s'" % (CELDO, self.book))
                    self.addCleanup(term.close)
                    term.wait_for("EXIT=")
                    text = term.screen()
                    self.assertIn("Error running TUI: ", text)
                    self.assertIn("EXIT=1", text)
                    continue
                run = subprocess.run([CELDO, "cat", "--all", self.book], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
                self.assertEqual(run.returncode, 1)
                self.assertRegex(run.stdout, r"^Error running TUI: .+\n$")

    def test_unreadable_sheets(self):
        broken = os.path.join(self.dir, "broken.xlsx")
        with zipfile.ZipFile(self.book) as src, zipfile.ZipFile(broken, "w") as dst:
            for item in src.infolist():
                data = src.read(item.filename)
                if item.filename.startswith("xl/worksheets/sheet"):
                    data = b"<worksheet><sheetData><row><c r=\"A1\""
                dst.writestr(item, data)
        run = subprocess.run([CELDO, "cat", "--all", broken], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(run.stdout, "Error reading sheet Sheet1\nError reading sheet Data\nNo sheets found.\n")
        self.assertEqual(run.returncode, 0)


if __name__ == "__main__":
    unittest.main()
