"""celdo touch as a user meets it: new workbooks, new times, and what it refuses."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import openpyxl

from target import WINDOWS

CELDO = os.environ["CELDO"]


class TouchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def touch(self, arg):
        r = subprocess.run([CELDO, "touch", arg], capture_output=True, cwd=self.dir, check=False)
        self.assertEqual(r.stderr, b"")
        return r.returncode, r.stdout.decode()

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_old(self, name, content=None):
        """An existing file or folder dated 2001."""
        p = self.path(name)
        if content is None:
            os.mkdir(p)
        else:
            with open(p, "wb") as f:
                f.write(content)
        os.utime(p, (1e9, 1e9))
        return p

    def test_creates_then_updates_the_times(self):
        self.assertEqual(self.touch("book"), (0, "Created empty Excel file: book.xlsx\n"))
        p = self.path("book.xlsx")
        content = read(p)
        os.utime(p, (1e9, 1e9))
        self.assertEqual(self.touch("book"), (0, "Updated timestamp for: book.xlsx\n"))
        st = os.stat(p)
        self.assertEqual(st.st_atime_ns, st.st_mtime_ns)  # one reading of the clock for both
        self.assertLess(abs(st.st_mtime - time.time()), 60)
        self.assertEqual(read(p), content)
        self.assertEqual(st.st_mode & 0o777, 0o666 & ~current_umask())

    def test_target_names(self):
        os.mkdir(self.path("old.files"))
        cases = [
            ("Book.XLSX", "Book.XLSX"),
            ("book.xlsm", "book.xlsm.xlsx"),
            ("book.", "book..xlsx"),
            ("", ".xlsx"),
            ("old.files/book", "old.files/book.xlsx"),
        ]
        for arg, target in cases:
            with self.subTest(arg=arg):
                self.assertEqual(self.touch(arg), (0, f"Created empty Excel file: {target}\n"))
                self.assertTrue(os.path.isfile(self.path(target)))
        # The scan for the extension stops at a backslash too. On Windows it
        # separates folders, so this names the workbook just made.
        with self.subTest(arg="old.files\\book"):
            if WINDOWS:
                self.assertEqual(self.touch("old.files\\book"), (0, "Updated timestamp for: old.files\\book.xlsx\n"))
            else:
                self.assertEqual(self.touch("old.files\\book"), (0, "Created empty Excel file: old.files\\book.xlsx\n"))
                self.assertTrue(os.path.isfile(self.path("old.files\\book.xlsx")))

    def test_existing_files_and_folders_only_get_new_times(self):
        notes = self.make_old("notes.txt", b"plain text\n")
        fake = self.make_old("fake.xlsx", b"not a workbook\n")
        folder = self.make_old("folder.xlsx")
        self.assertEqual(self.touch("notes.txt"), (0, "Created empty Excel file: notes.txt.xlsx\n"))
        self.assertEqual(os.stat(notes).st_mtime, 1e9)
        self.assertEqual(self.touch("fake.xlsx"), (0, "Updated timestamp for: fake.xlsx\n"))
        self.assertEqual(self.touch("folder.xlsx"), (0, "Updated timestamp for: folder.xlsx\n"))
        for p in (fake, folder):
            self.assertGreater(os.stat(p).st_mtime, 1e9)
        self.assertEqual(read(fake), b"not a workbook\n")
        self.assertEqual(os.listdir(folder), [])

    def test_failures(self):
        self.make_old("notes.txt", b"plain text\n")
        # The path inside the reason is the cleaned one, in the separators typed.
        # The reason is the system's: Wine's words here, where Windows says "The
        # system cannot find the path specified."
        missing = ": Path not found." if WINDOWS else ": no such file or directory"
        cases = [
            ("missing/book", "Error creating file missing/book.xlsx: open missing/book.xlsx" + missing),
            ("./missing//book", "Error creating file ./missing//book.xlsx: open missing/book.xlsx" + missing),
            # A file where a folder should be is not "missing" on POSIX: its times
            # are what fails. Windows reports such a path as not found.
            ("notes.txt/book",
             "Error creating file notes.txt/book.xlsx: open notes.txt/book.xlsx" + missing if WINDOWS
             else "Error updating timestamp for notes.txt/book.xlsx: chtimes notes.txt/book.xlsx: not a directory"),
        ]
        if WINDOWS:
            cases.append(("missing\\book", "Error creating file missing\\book.xlsx: open missing\\book.xlsx" + missing))
        for arg, message in cases:
            with self.subTest(arg=arg):
                self.assertEqual(self.touch(arg), (1, message + "\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["notes.txt"])

    def test_path_length_counts_utf16_units(self):
        too_long = "file path length exceeds maximum limit 207 characters"
        # Folder names keep each element within the file system's limit while
        # the whole path is measured in UTF-16 units, not bytes.
        cases = [
            ("a" * 202, True),
            ("a" * 203, False),
            ("\u00e9" * 100 + "/" + "a" * 101, True),  # two bytes, one unit each
            ("\u00e9" * 100 + "/" + "a" * 102, False),
            ("\U0001f600" * 50 + "/" + "a" * 101, True),  # four bytes, two units each
            ("\U0001f600" * 50 + "/" + "a" * 102, False),
        ]
        for arg, fits in cases:
            with self.subTest(arg=arg[:12]):
                folder = os.path.dirname(arg)
                if folder:
                    os.makedirs(self.path(folder), exist_ok=True)
                target = arg + ".xlsx"
                expected = (0, f"Created empty Excel file: {target}\n") if fits else \
                    (1, f"Error creating file {target}: {too_long}\n")
                self.assertEqual(self.touch(arg), expected)
                self.assertEqual(os.path.exists(self.path(target)), fits)

    def test_the_new_workbook_opens_everywhere(self):
        self.assertEqual(self.touch("new")[0], 0)
        p = self.path("new.xlsx")

        wb = openpyxl.load_workbook(p)
        self.assertEqual(wb.sheetnames, ["Sheet1"])
        ws = wb["Sheet1"]
        self.assertEqual((ws.max_row, ws.max_column, ws["A1"].value), (1, 1, None))

        for args, out in ((["cat", p], b"Sheet1\n"), (["cat", "-n", "Sheet1", p], b"")):
            r = subprocess.run([CELDO, *args], capture_output=True, check=False)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, b""))

    def test_libreoffice_converts_the_new_workbook(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("soffice is not installed")
        self.assertEqual(self.touch("new")[0], 0)
        out = self.path("out")
        r = subprocess.run([soffice, f"-env:UserInstallation=file://{self.dir}/lo-profile", "--headless",
                            "--convert-to", "csv", "--outdir", out, self.path("new.xlsx")],
                           capture_output=True, timeout=300, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b"Error", r.stderr)
        self.assertEqual(read(os.path.join(out, "new.csv")).strip(), b"")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
