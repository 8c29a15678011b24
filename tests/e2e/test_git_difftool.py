"""celdo as git's difftool: two versions of a workbook from a scratch
repository, one file at a time and whole trees with --dir-diff, shown in the
viewer while git's temporary copies still exist."""

import os
import shutil
import subprocess
import tempfile
import unittest

import openpyxl

from target import needs_pty
from terminal_support import CELDO, Terminal


def save(path, cells):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for ref, value in cells.items():
        ws[ref] = value
    wb.save(path)


@needs_pty
@unittest.skipIf(shutil.which("git") is None, "git is not installed")
class GitDifftoolTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.repo = os.path.join(tmp.name, "repo")
        os.mkdir(self.repo)
        home = os.path.join(tmp.name, "home")
        os.mkdir(home)
        # A home of its own: the user's git configuration stays out of it.
        self.env = dict(os.environ, HOME=home, GIT_CONFIG_NOSYSTEM="1", TMPDIR=tmp.name)
        self.git("init", "-q")
        for key, value in (("user.email", "t@example.com"), ("user.name", "t"),
                           ("difftool.celdo.cmd", f'"{CELDO}" diff "$LOCAL" "$REMOTE"')):
            self.git("config", key, value)
        save(os.path.join(self.repo, "book.xlsx"), {"A1": "id", "A2": "old value"})
        save(os.path.join(self.repo, "same.xlsx"), {"A1": "kept"})
        self.git("add", ".")
        self.git("commit", "-qm", "one")
        save(os.path.join(self.repo, "book.xlsx"), {"A1": "id", "A2": "new value"})
        self.git("commit", "-qam", "two")
        self.tmp = tmp.name

    def git(self, *args):
        subprocess.run(["git", *args], cwd=self.repo, env=self.env, check=True, capture_output=True)

    def difftool(self, *args):
        t = Terminal(argv=["git", "difftool", "--no-prompt", "--tool=celdo", *args], cwd=self.repo, env=self.env)
        self.addCleanup(t.close)
        return t

    def leftovers(self):
        return [n for n in os.listdir(self.tmp) if n.startswith("git-")]

    def test_one_workbook(self):
        t = self.difftool("HEAD~1", "--", "book.xlsx")
        t.wait_for("Hold Shift")
        self.assertIn("Data: A2", t.text())
        t.send("\t")
        t.wait_for("new value")
        self.assertIn("old value", t.text())
        self.assertEqual(t.quit(), 0)
        self.assertEqual(self.leftovers(), [], "git removed its copies")

    def test_dir_diff(self):
        t = self.difftool("--dir-diff", "HEAD~1", "HEAD")
        t.wait_for("File Differences")
        t.wait_for("Data: A2")
        self.assertIn("book.xlsx", t.text())
        self.assertNotIn("same.xlsx", t.text())
        self.assertEqual(t.quit(), 0)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
