#!/usr/bin/python3
"""The statically linked celdo in an empty root gives what the dynamic build gives.

    tests/static/test_static.py [--emulator EMULATOR] STATIC DYNAMIC [unittest options]

STATIC runs through `unshare --root` in a folder that holds only that binary,
the workbooks, /dev/tty and, for the viewer, one terminfo entry: no dynamic
loader, no shared library, no /etc (so no NSS), no locale files. DYNAMIC runs
on this system in the same folder's copy of the workbooks, with the same
environment. Needs root, as unshare --root does.

A STATIC built for another processor (linux-aarch64) runs through EMULATOR, a
statically linked user-mode emulator such as qemu-aarch64-static, which is
copied into the folder beside it and started there as /emulator /celdo.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
# terminal_support names the program under test through CELDO; here every
# Terminal is given its command line instead.
os.environ.setdefault("CELDO", "celdo")
from terminal_support import Terminal  # noqa: E402

STATIC = DYNAMIC = EMULATOR = ""
TERM = "xterm-256color"
# Where this system keeps the entry for TERM (Debian: /lib/terminfo).
TERMINFO_PLACES = ("usr/share/terminfo", "lib/terminfo", "etc/terminfo")
# The UTF-8 locale of the system; glibc reads the same folder when static.
HOST_LOCALE = "/usr/lib/locale/C.utf8"


def host_terminfo_entry():
    for place in TERMINFO_PLACES:
        path = os.path.join("/", place, TERM[0], TERM)
        if os.path.exists(path):
            return path
    raise unittest.SkipTest(f"no terminfo entry for {TERM} on this system")


class EmptyRoot:
    """A folder to run the static binary in as /, with the fixture workbooks in /work/books."""

    def __init__(self, terminfo=None, locale=False):
        """terminfo: the folder below the root to put the TERM entry in, or None;
        locale: also copy this system's UTF-8 locale in."""
        self.tmp = tempfile.TemporaryDirectory(prefix="celdo-static-root-")
        self.path = self.tmp.name
        shutil.copy(STATIC, os.path.join(self.path, "celdo"))
        if EMULATOR:
            shutil.copy(EMULATOR, os.path.join(self.path, "emulator"))
        books = os.path.join(self.path, "work", "books")
        os.makedirs(books)
        for name in ("xlsxwriter.xlsx", "openpyxl.xlsx", "shared-formulas.xlsx"):
            shutil.copy(os.path.join(FIXTURES, name), books)
        shutil.copy(os.path.join(FIXTURES, "xlsxwriter.xlsx"), os.path.join(books, "copy.xlsx"))
        os.makedirs(os.path.join(self.path, "home"))
        os.makedirs(os.path.join(self.path, "dev"))
        # The viewer draws on the controlling terminal, which /dev/tty names.
        os.mknod(os.path.join(self.path, "dev", "tty"), 0o666 | stat.S_IFCHR, os.makedev(5, 0))
        if terminfo is not None:
            folder = os.path.join(self.path, terminfo, TERM[0])
            os.makedirs(folder)
            shutil.copy(host_terminfo_entry(), folder)
        if locale:
            shutil.copytree(HOST_LOCALE, os.path.join(self.path, HOST_LOCALE.lstrip("/")))

    def work(self):
        return os.path.join(self.path, "work")

    def static_argv(self, *args):
        emulator = ["/emulator"] if EMULATOR else []
        return ["unshare", f"--root={self.path}", "--wd=/work", *emulator, "/celdo", *args]

    def static_env(self, **extra):
        return {"HOME": "/home", "LANG": "C.UTF-8", "TERM": TERM, **extra}

    def dynamic_env(self, **extra):
        return {"HOME": os.path.join(self.path, "home"), "LANG": "C.UTF-8", "TERM": TERM,
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"), **extra}

    def close(self):
        self.tmp.cleanup()


def first_frame(argv, env, cwd, needle):
    """The screen once `needle` is on it and the output has settled, and the exit status after q."""
    term = Terminal(argv=argv, env=env, cwd=cwd, term=env["TERM"])
    try:
        term.wait_for(needle)
        # The rest of the frame: until nothing has arrived for a while.
        while True:
            before = len(term.raw)
            term.pump(0.3)
            if len(term.raw) == before:
                break
        return term.text(), term.quit()
    finally:
        term.close()


class OneShotCommands(unittest.TestCase):
    """Commands that print and end: standard output, standard error and status, byte for byte."""

    CASES = [
        ["version"],
        ["help"],
        ["cat", "--help"],
        ["cat", "books/xlsxwriter.xlsx"],
        ["cat", "-n", "Values", "books/xlsxwriter.xlsx"],
        ["cat", "-n", "Données €", "books/xlsxwriter.xlsx"],
        ["cat", "-n", "Sheet", "books/openpyxl.xlsx"],
        ["grep", "a", "books/xlsxwriter.xlsx"],
        ["grep", "-r", "-i", "E", "books"],
        ["diff", "books/xlsxwriter.xlsx", "books/copy.xlsx"],
        ["diff", "books/xlsxwriter.xlsx", "books/openpyxl.xlsx"],
        ["cat", "books/missing.xlsx"],
        ["cat", "-n", "No Such Sheet", "books/xlsxwriter.xlsx"],
        ["grep", "(", "books"],
        ["frobnicate"],
    ]

    @classmethod
    def setUpClass(cls):
        cls.root = EmptyRoot()

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def run_static(self, args):
        r = subprocess.run(self.root.static_argv(*args), capture_output=True, env=self.root.static_env(),
                           timeout=60, check=False)
        return r.returncode, r.stdout, r.stderr

    def run_dynamic(self, args):
        r = subprocess.run([DYNAMIC, *args], capture_output=True, cwd=self.root.work(),
                           env=self.root.dynamic_env(), timeout=60, check=False)
        return r.returncode, r.stdout, r.stderr

    def test_same_output_as_dynamic(self):
        for args in self.CASES:
            with self.subTest(args=args):
                static = self.run_static(args)
                self.assertEqual(static, self.run_dynamic(args))
                self.assertTrue(static[1] or static[2], "printed nothing")

    def test_same_edits_as_dynamic(self):
        """sd and touch write through a temporary file renamed over the workbook."""
        books = os.path.join(self.root.work(), "books")
        steps = [["sd", "plain", "PLAIN", "books/edit.xlsx"], ["cat", "-n", "Values", "books/edit.xlsx"],
                 ["touch", "books/new.xlsx"], ["cat", "books/new.xlsx"], ["touch", "books/new.xlsx"]]
        seen = []
        for run in (self.run_static, self.run_dynamic):
            shutil.copy(os.path.join(FIXTURES, "xlsxwriter.xlsx"), os.path.join(books, "edit.xlsx"))
            try:
                seen.append([run(step) for step in steps])
            finally:
                for name in ("edit.xlsx", "new.xlsx"):
                    if os.path.exists(os.path.join(books, name)):
                        os.remove(os.path.join(books, name))
        self.assertEqual(seen[0], seen[1])
        self.assertIn(b"PLAIN, with comma", seen[0][1][1])
        self.assertEqual(seen[0][3][:2], (0, b"Sheet1\n"))


class Viewer(unittest.TestCase):
    """cat -a in a pseudo-terminal: the first screen, and q ends it with status 0."""

    def compare_first_frame(self, root, book, needle, **env):
        static = first_frame(root.static_argv("cat", "-a", book), root.static_env(**env), None, needle)
        dynamic = first_frame([DYNAMIC, "cat", "-a", book], root.dynamic_env(**env), root.work(), needle)
        self.assertEqual(static, dynamic)
        self.assertEqual(static[1], 0)

    def test_terminfo_in_each_usual_place(self):
        for place in TERMINFO_PLACES:
            with self.subTest(place=place):
                root = EmptyRoot(terminfo=place, locale=True)
                try:
                    self.compare_first_frame(root, "books/xlsxwriter.xlsx", "Données €")
                finally:
                    root.close()

    def test_terminfo_named_by_TERMINFO(self):
        root = EmptyRoot(terminfo="opt/ti", locale=True)
        try:
            self.compare_first_frame(root, "books/shared-formulas.xlsx", "My Sheet", TERMINFO="/opt/ti")
        finally:
            root.close()

    def test_no_terminfo_entry(self):
        root = EmptyRoot()
        try:
            # This system has every entry, so the dynamic build is asked for one nobody has.
            unknown = "celdo-no-such-terminal"
            runs = [(root.static_argv("cat", "-a", "books/shared-formulas.xlsx"), root.static_env(), None, TERM),
                    ([DYNAMIC, "cat", "-a", "books/shared-formulas.xlsx"], root.dynamic_env(TERM=unknown),
                     root.work(), unknown)]
            seen = []
            for argv, env, cwd, name in runs:
                term = Terminal(argv=argv, env=env, cwd=cwd, term=env["TERM"])
                try:
                    status = term.wait()
                    seen.append((status, term.text().replace(name, "TERM").rstrip()))
                finally:
                    term.close()
            self.assertEqual(seen[0], seen[1])
            self.assertNotEqual(seen[0][0], 0)
            self.assertIn("terminal entry not found: TERM=TERM", seen[0][1])
        finally:
            root.close()

    def test_starts_and_quits_without_any_locale(self):
        root = EmptyRoot(terminfo="usr/share/terminfo")
        try:
            text, status = first_frame(root.static_argv("cat", "-a", "books/shared-formulas.xlsx"),
                                       root.static_env(), None, "My Sheet")
            self.assertIn("Calc", text)
            self.assertEqual(status, 0)
        finally:
            root.close()

    @unittest.expectedFailure
    def test_same_frame_without_any_locale(self):
        """ncursesw writes wide characters through the C library's locale, and a
        static glibc finds none in a root without /usr/lib/locale: the viewer's
        own arrows and any non-ASCII cell text do not come out. cat, grep and
        diff do not depend on the locale."""
        root = EmptyRoot(terminfo="usr/share/terminfo")
        try:
            self.compare_first_frame(root, "books/shared-formulas.xlsx", "My Sheet")
        finally:
            root.close()


def main():
    global STATIC, DYNAMIC, EMULATOR
    args = sys.argv[1:]
    if args[:1] == ["--emulator"] and len(args) >= 2:
        EMULATOR = shutil.which(args[1]) or args[1]
        args = args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    STATIC, DYNAMIC = (os.path.abspath(p) for p in args[:2])
    for program in (STATIC, DYNAMIC) + ((EMULATOR,) if EMULATOR else ()):
        if not os.access(program, os.X_OK):
            sys.exit(f"not an executable program: {program}")
    if os.geteuid() != 0:
        sys.exit("needs root: unshare --root")
    start = time.monotonic()
    result = unittest.main(argv=[sys.argv[0], *args[2:]], exit=False).result
    # A check known not to hold yet (an expected failure) counts as skipped.
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped) + len(result.expectedFailures)
    passed = result.testsRun - failed - skipped
    print(f"static: {passed} passed, {failed} failed, {skipped} skipped in {time.monotonic() - start:.1f} s")
    sys.exit(0 if result.wasSuccessful() and failed == 0 else 1)


if __name__ == "__main__":
    main()
