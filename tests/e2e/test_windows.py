"""celdo.exe where Windows has rules of its own: names beyond ASCII and mixed
separators, the cache under LocalAppData, the start from Explorer, saving over
a workbook that is read-only or that another program holds open, and the
viewer in a Windows console. Run against the Windows build only."""

import itertools
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import openpyxl
import xlsxwriter

from target import WINDOWS, listed
from test_cli import CAT_USAGE, ROOT_HELP

if not WINDOWS:
    raise SystemExit("test_windows.py runs against a Windows build only (CELDO_TARGET=windows)")

CELDO = os.environ["CELDO"]
EXE = os.environ["CELDO_EXE"]
RUN = os.environ["CELDO_WINDOWS_RUN"]  # runs a Windows program
HELPER = os.environ["CELDO_WINDOWS_HELPER"]

EXPLORER_MESSAGE = b"This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n"
NO_LOCAL_APP_DATA = "Error getting cache directory: %LocalAppData% is not defined\n"


def finished(r):
    """(status, standard output, standard error) as text, after checking that
    no carriage return came out: Windows output is byte-exact with Linux."""
    for stream in (r.stdout, r.stderr):
        if stream is not None:
            assert b"\r" not in stream, stream
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def celdo(*args, cwd=None):
    return finished(subprocess.run([CELDO, *args], capture_output=True, cwd=cwd, timeout=60, check=False))


def through_helper(helper, *args, cwd=None):
    """helper run ARGS: celdo.exe (or another program) started by a Windows parent of ours."""
    return subprocess.run([RUN, helper, "run", *args], capture_output=True, cwd=cwd, timeout=60, check=False)


def make_book(path, sheets):
    """sheets: {name: {cell: value}}."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wb = xlsxwriter.Workbook(path)
    for name, cells in sheets.items():
        ws = wb.add_worksheet(name)
        for ref, value in cells.items():
            ws.write(ref, value)
    wb.close()
    return path


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


class TempDirTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def path(self, *names):
        return os.path.join(self.dir, *names)


class ByteExactTest(unittest.TestCase):
    """Standard output and error are in binary mode: line feeds, never CRLF.
    (The shared tests mostly read text, where Python would fold a CRLF.)"""

    def test_help_usage_errors_and_completion(self):
        self.assertEqual(celdo("help"), (0, ROOT_HELP, ""))
        message = "accepts 1 arg(s), received 0"
        self.assertEqual(celdo("cat"), (1, "", f"Error: {message}\n{CAT_USAGE}\n{message}\n"))
        status, script, _ = celdo("completion", "powershell")
        self.assertEqual(status, 0)
        self.assertIn("Register-ArgumentCompleter", script)
        self.assertEqual(celdo("__complete", "sd", "--re"),
                         (0, "--recursive\tProcess subdirectories recursively.\n:4\n", ""))


class NonAsciiPathTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.folder = self.path("Berichte Ü 報告")
        self.books = [make_book(os.path.join(self.folder, name), {"Blatt ä": {"A1": "Größe", "B1": 7}, "表": {}})
                      for name in ("Übersicht 2026.xlsx", "報告.xlsx")]

    def test_cat_and_grep(self):
        for book in self.books:
            with self.subTest(book=book):
                self.assertEqual(celdo("cat", book), (0, "Blatt ä\n表\n", ""))
                self.assertEqual(celdo("cat", "-n", "Blatt ä", book), (0, "Größe,7\n", ""))
                self.assertEqual(celdo("grep", "ö", book), (0, f"{book} Blatt ä A1 [Value] Größe\n", ""))
        # Listed from the folder: in byte order of the UTF-8 names (Ü before 報).
        self.assertEqual(celdo("grep", "^7$", self.folder),
                         (0, "".join(f"{listed(b)} Blatt ä B1 [Value] 7\n" for b in self.books), ""))

    def test_sd_saves_under_the_same_name(self):
        for book in self.books:
            with self.subTest(book=book):
                self.assertEqual(celdo("sd", "ö", "ø", book),
                                 (0, f"{book} Blatt ä A1 [Value] Größe -> Grøße\n", ""))
                self.assertEqual(openpyxl.load_workbook(book)["Blatt ä"]["A1"].value, "Grøße")
        self.assertEqual(sorted(os.listdir(self.folder)), ["Übersicht 2026.xlsx", "報告.xlsx"])

    def test_touch_creates_then_updates(self):
        self.assertEqual(celdo("touch", "新しい 表", cwd=self.folder),
                         (0, "Created empty Excel file: 新しい 表.xlsx\n", ""))
        new = os.path.join(self.folder, "新しい 表.xlsx")
        self.assertEqual(celdo("cat", new), (0, "Sheet1\n", ""))
        os.utime(new, (1e9, 1e9))
        self.assertEqual(celdo("touch", new), (0, f"Updated timestamp for: {new}\n", ""))
        self.assertGreater(os.stat(new).st_mtime, 1e9)

    def test_both_separators_in_one_path(self):
        # Typed paths are printed as typed; paths celdo joins are cleaned.
        head, tail = self.folder.rsplit("/", 1)
        folder = head + "\\" + tail  # a backslash among slashes
        book = folder + "\\報告.xlsx"
        self.assertEqual(celdo("cat", "-n", "Blatt ä", book), (0, "Größe,7\n", ""))
        self.assertEqual(celdo("grep", "ß", folder + "/"),
                         (0, "".join(f"{listed(b)} Blatt ä A1 [Value] Größe\n" for b in self.books), ""))
        self.assertEqual(celdo("sd", "7", "8", book), (0, f"{book} Blatt ä B1 [Value] 7 -> 8\n", ""))
        self.assertEqual(celdo("diff", book, self.books[1]), (0, "No differences found.\n", ""))
        os.mkdir(os.path.join(self.folder, "neu"))
        self.assertEqual(celdo("touch", folder + "/neu\\Buch"),
                         (0, f"Created empty Excel file: {folder}/neu\\Buch.xlsx\n", ""))
        self.assertEqual(os.listdir(os.path.join(self.folder, "neu")), ["Buch.xlsx"])


class LongPathTest(TempDirTest):
    """Paths of 300 and 1,000 characters, past MAX_PATH, and the roots of
    extended-length ("\\\\?\\") and device ("\\\\.\\") paths. Wine has no
    MAX_PATH limit of its own, but the C runtime's folder listing does; that
    the Win32 calls get the extended-length form is the unit test's part."""

    def setUp(self):
        super().setUp()
        self.books = []
        folder = self.path("long")
        while len(self.books) < 2:
            folder = os.path.join(folder, "a folder with a name of some length " + str(len(folder)))
            target = 300 if not self.books else 1000
            if len(folder) + len("\\book.xlsx") >= target:
                self.books.append(make_book(os.path.join(folder, "book.xlsx"), {"Data": {"A1": "Rent"}}))
        self.assertGreaterEqual(len(self.books[1]), 1000)
        # A Windows path of this folder, as Wine maps the Linux root to Z:.
        self.windows_dir = "Z:" + self.dir.replace("/", "\\")

    def test_grep_finds_every_workbook_and_cat_reads(self):
        # "a folder ..." sorts before "book.xlsx": the deeper book comes first.
        expected = "".join(f"{listed(b)} Data A1 [Value] Rent\n" for b in reversed(self.books))
        self.assertEqual(celdo("grep", "-r", "^Rent$", self.path("long")), (0, expected, ""))
        deep = self.books[1]
        self.assertEqual(celdo("cat", "-n", "Data", deep), (0, "Rent\n", ""))
        # A workbook is saved under at most 207 characters, on every system
        # (the saving itself at such lengths is platform_tests' part).
        self.assertEqual(celdo("sd", "Rent", "Lease", deep),
                         (0, f"{deep} Data A1 [Value] Rent -> Lease\n"
                             f"Error saving file {deep}\n", ""))
        self.assertEqual(sorted(os.listdir(os.path.dirname(deep))), ["book.xlsx"])

    def test_extended_and_device_roots_stay_whole(self):
        for prefix in ("\\\\?\\", "\\\\.\\"):
            with self.subTest(prefix=prefix):
                root = prefix + self.windows_dir
                expected = "".join(f"{root}{listed(b[len(self.dir):])} Data A1 [Value] Rent\n" for b in reversed(self.books))
                self.assertEqual(celdo("grep", "-r", "^Rent$", root + "\\long\\"), (0, expected, ""))
        created = "\\\\?\\" + self.windows_dir + "\\new"
        self.assertEqual(celdo("touch", created), (0, f"Created empty Excel file: {created}.xlsx\n", ""))
        self.assertEqual(celdo("cat", created + ".xlsx"), (0, "Sheet1\n", ""))


class FolderLinkTest(TempDirTest):
    """A walk never enters a link. Wine shows a Unix symbolic link to a folder
    as a reparse point, the form a junction has on Windows, and Wine itself
    cannot make junctions: so the links are made from this side."""

    def test_grep_and_diff_do_not_enter_folder_links(self):
        book = make_book(self.path("real", "book.xlsx"), {"Data": {"A1": "needle"}})
        os.symlink("..", self.path("real", "up"))  # a loop, were it entered
        os.symlink(self.path("real"), self.path("alias"))
        expected = f"{listed(book)} Data A1 [Value] needle\n"
        self.assertEqual(celdo("grep", "-r", "needle", self.dir), (0, expected, ""))
        other = self.path("other")
        shutil.copytree(self.path("real"), other, symlinks=True)
        self.assertEqual(celdo("diff", self.path("real"), other), (0, "No differences found.\n", ""))


class LocalAppDataTest(TempDirTest):
    """Wine sets LocalAppData from its registry whatever the Linux environment
    holds, so a Windows parent of ours sets or clears it for celdo.exe."""

    def clear(self, *change):
        return finished(through_helper(HELPER, *change, "--", EXE, "clear"))

    def test_clear_deletes_each_entry_in_name_order(self):
        local = listed(self.path("Local"))
        cache = self.path("Local", "celdo")
        os.makedirs(os.path.join(cache, "x", "deeper"))
        for name in ("[OLD]b.xlsx", "[NEW]b.xlsx", os.path.join("x", "deeper", "c.xlsx")):
            with open(os.path.join(cache, name), "w") as fh:
                fh.write("copy")
        shown = listed(cache)
        self.assertEqual(self.clear("--set", f"LocalAppData={local}"),
                         (0, f"Deleted file '{shown}\\[NEW]b.xlsx'\nDeleted file '{shown}\\[OLD]b.xlsx'\n"
                             f"Deleted file '{shown}\\x'\n", ""))
        self.assertEqual(os.listdir(cache), [])
        self.assertEqual(self.clear("--set", f"LocalAppData={local}"), (0, "No temporary files found.\n", ""))

    def test_clear_without_a_cache_folder(self):
        local = self.path("Local")
        os.mkdir(local)
        self.assertEqual(self.clear("--set", f"LocalAppData={listed(local)}"), (0, "No temporary files found.\n", ""))
        self.assertEqual(os.listdir(local), [])
        with open(os.path.join(local, "celdo"), "w") as fh:
            fh.write("a file where the folder goes")
        self.assertEqual(self.clear("--set", f"LocalAppData={listed(local)}"), (0, "No temporary files found.\n", ""))
        self.assertEqual(read(os.path.join(local, "celdo")), b"a file where the folder goes")

    def test_unset_or_empty(self):
        book = make_book(self.path("a.xlsx"), {"S": {"A1": "x"}})
        for change in (["--unset", "LocalAppData"], ["--set", "LocalAppData="]):
            with self.subTest(change=change):
                self.assertEqual(self.clear(*change), (1, NO_LOCAL_APP_DATA, ""))
                r = finished(through_helper(HELPER, *change, "--", EXE, "diff", "--open", book, book))
                self.assertEqual(r, (1, NO_LOCAL_APP_DATA, ""))


class ExplorerTest(TempDirTest):
    def parent_named(self, name):
        parent = self.path(name)
        shutil.copy(HELPER, parent)
        return parent

    def test_started_from_explorer(self):
        start = time.monotonic()
        r = through_helper(self.parent_named("explorer.exe"), "--", EXE, "touch", "book", cwd=self.dir)
        waited = time.monotonic() - start
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", EXPLORER_MESSAGE))
        self.assertGreaterEqual(waited, 5)
        self.assertLess(waited, 20)
        self.assertNotIn("book.xlsx", os.listdir(self.dir), "nothing else runs")

    def test_other_parents_run_it(self):
        for name in ("explorer2.exe", "launcher.exe"):
            with self.subTest(name=name):
                r = finished(through_helper(self.parent_named(name), "--", EXE, "version"))
                self.assertEqual(r, (0, "celdo version 1.0.1\n", ""))


class HeldOrReadOnlyTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.book = make_book(self.path("Mappe ü.xlsx"), {"S": {"A1": "abc"}})
        self.before = read(self.book)

    def held(self, *share):
        """The workbook open in another process until the test ends."""
        holder = subprocess.Popen([RUN, HELPER, "hold", *share, self.book], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()

        self.addCleanup(release)
        self.assertEqual(holder.stdout.readline().rstrip(), b"held")

    def assertUntouched(self):
        self.assertEqual(read(self.book), self.before)
        self.assertEqual(os.listdir(self.dir), ["Mappe ü.xlsx"])

    def test_read_only_workbook(self):
        os.chmod(self.book, 0o444)  # Wine shows it with the read-only attribute
        self.assertEqual(celdo("sd", "b", "B", self.book),
                         (0, f"{self.book} S A1 [Value] abc -> aBc\nError saving file {self.book}\n", ""))
        self.assertUntouched()

    def test_workbook_open_in_a_spreadsheet_application(self):
        # Such an application lets others read, not write or delete.
        self.held("--share-read")
        self.assertEqual(celdo("sd", "b", "B", self.book),
                         (0, f"{self.book} S A1 [Value] abc -> aBc\nError saving file {self.book}\n", ""))
        self.assertUntouched()

    def test_workbook_held_without_any_sharing(self):
        self.held()
        self.assertEqual(celdo("sd", "b", "B", self.book), (0, f"Error opening file {self.book}\n", ""))
        # Times are attributes, which no sharing mode withholds.
        self.assertEqual(celdo("touch", self.book), (0, f"Updated timestamp for: {self.book}\n", ""))
        self.assertUntouched()


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class ConsoleViewerTest(TempDirTest):
    """The viewer in the console Wine gives a program in a terminal (tmux here).
    Wine's console prints escape sequences as text, so celdo draws cells there."""

    _serial = itertools.count()

    def viewer(self, *args, program=(CELDO,)):
        socket = f"celdo-win-{os.getpid()}-{next(self._serial)}"
        self.addCleanup(subprocess.run, ["tmux", "-L", socket, "kill-server"], capture_output=True, check=False)
        command = " ".join("'" + a.replace("'", "'\\''") + "'" for a in (*program, *args))
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "30",
                        f"{command}; echo \"EXIT $?\"; sleep 600"], check=True)
        return socket

    def screen(self, socket, escapes=False):
        return subprocess.run(["tmux", "-L", socket, "capture-pane", "-p", *(["-e"] if escapes else [])],
                              capture_output=True, text=True, check=True).stdout

    def await_text(self, socket, *texts, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            screen = self.screen(socket)
            if all(t in screen for t in texts):
                return screen
            time.sleep(0.1)
        self.fail(f"{texts} not on the screen:\n{self.screen(socket)}")

    def quit(self, socket):
        subprocess.run(["tmux", "-L", socket, "send-keys", "q"], check=True)
        self.await_text(socket, "EXIT ")
        self.assertIn("EXIT 0", self.screen(socket))

    def test_cat_all_shows_the_sheet_tabs_and_q_quits(self):
        book = make_book(self.path("book.xlsx"), {"Erste": {"A1": "hello", "B1": 1}, "Zweite": {"A1": "x"}})
        socket = self.viewer("cat", "-a", book)
        screen = self.await_text(socket, "Erste", "Zweite", "hello,1")
        tabs = next(line for line in screen.splitlines() if "Erste" in line)
        self.assertIn("Zweite", tabs)
        self.quit(socket)

    def test_wide_characters_are_drawn_once_and_keep_the_columns(self):
        book = make_book(self.path("book.xlsx"), {"Sheet1": {"A1": "報告", "B1": "x"}})
        socket = self.viewer("cat", "-a", book)
        screen = self.await_text(socket, "報告")
        self.assertNotIn("報報", screen)
        line = next(line for line in screen.splitlines() if "報告" in line)
        self.assertIn("報告,x", line)
        self.quit(socket)

    def test_diff_shows_the_summary_tab_and_q_quits(self):
        old = make_book(self.path("old.xlsx"), {"Data": {"A1": "id", "B1": 3}, "Notes": {"A1": "n"}})
        new = make_book(self.path("new.xlsx"), {"Data": {"A1": "id", "B1": 4}})
        socket = self.viewer("diff", old, new)
        screen = self.await_text(socket, "Summary", "[Sheet Differences]", "Data: B1")
        tabs = next(line for line in screen.splitlines() if "Summary" in line)
        self.assertIn("Data", tabs)
        self.assertIn("old.xlsx : Notes", tabs)
        self.quit(socket)

    def test_the_marks_read_and_stay_apart_on_dark_and_light_consoles(self):
        old = make_book(self.path("old.xlsx"), {"Data": {"A1": "id"}, "Notes": {"A1": "n"}})
        new = make_book(self.path("new.xlsx"), {"Data": {"A1": "id"}, "Extra": {"A1": "e"}})
        # Foreground SGR codes Wine's console writes for the cells' attributes.
        for colours, plain, removed, added in (("07", "97", "91", "96"), ("f0", "30", "31", "34")):
            with self.subTest(console=colours):
                program = (RUN, HELPER, "run", "--console-colors", colours, "--", EXE)
                socket = self.viewer("diff", old, new, program=program)
                self.await_text(socket, "[Sheet Differences]", "+Extra")
                lines = self.screen(socket, escapes=True).splitlines()

                def colour_of(text):
                    line = next(l for l in lines if text in l)
                    codes = re.findall(r"\x1b\[([0-9;]*)m", line[:line.index(text)])
                    fg = [c for code in codes for c in code.split(";") if c == "39" or len(c) == 2 and c[0] in "39"]
                    return fg[-1] if fg else "39"

                self.assertEqual(colour_of("-Notes"), removed)
                self.assertEqual(colour_of("+Extra"), added)
                # Plain text in the console's own foreground, or white on dark.
                self.assertIn(colour_of("[Sheet Differences]"), (plain, "39"))
                self.quit(socket)


if __name__ == "__main__":
    unittest.main()
