"""celdo diff and celdo clear as a user meets them: messages and exit statuses,
and the viewers in a real pseudo-terminal read back through a terminal emulator."""

import os
import pathlib
import subprocess
import tempfile
import time
import unittest

import openpyxl

from mounts import mount_tmpfs, remount_read_only
from target import needs_pty, posix_only
from terminal_support import CELDO, Terminal


def write_book(path, sheets):
    """sheets: list of (name, rows); None leaves a cell empty."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name, rows in sheets:
        ws = wb.create_sheet(name)
        for r, row in enumerate(rows, 1):
            for c, value in enumerate(row, 1):
                if value is not None:
                    ws.cell(row=r, column=c, value=value)
    wb.save(path)


def run(*args, env=None, **kw):
    return subprocess.run([CELDO, *args], capture_output=True, text=True, env=env, timeout=60, **kw)


class DiffTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        # Cleanups run last first: mounts made by a test go before the folder.
        self.addCleanup(self.remove_folder)

    def remove_folder(self):
        for p in self.dir.rglob("*"):
            if p.is_dir() and not p.is_symlink():
                p.chmod(0o755)
        self.tmp.cleanup()

    def path(self, *parts):
        return str(self.dir.joinpath(*parts))

    def terminal(self, *args, env=None):
        term = Terminal(*args, env=env)
        self.addCleanup(term.close)
        return term

    def worked_example(self):
        write_book(self.path("old.xlsx"), [
            ("Data", [["id", "qty"], ["a1", 3], ["b2", 5]]),
            ("Notes", [["note"]]),
            ("Prices", [["p", 1]]),
        ])
        write_book(self.path("new.xlsx"), [
            ("Costs", [["c", 2]]),
            ("Data", [["id", "qty", "note"], ["a1", 4], ["c3", 1], ["b2", 5, "ok"]]),
        ])

    @needs_pty
    def test_worked_example_shows_summary_then_data_tab(self):
        self.worked_example()
        term = self.terminal("diff", self.path("old.xlsx"), self.path("new.xlsx"))
        term.wait_for("[Modified Sheets (Cell Differences)]")
        lines, row, col = term.lines_from("[Sheet Differences]")
        self.assertEqual(lines[:9], [
            "[Sheet Differences]", "", "+Costs", "-Notes", "-Prices", "",
            "[Modified Sheets (Cell Differences)]", "", "Data: C1, B2, A3, B3, C4",
        ])
        # The Summary starts with a line break, so its first line is empty.
        self.assertEqual(term.screen.display[row - 1][col:].strip(), "")
        tabbar = next(l for l in term.screen.display if "Summary" in l)
        for title in ("Summary", "Data", "old.xlsx : Notes", "old.xlsx : Prices", "new.xlsx : Costs"):
            self.assertIn(title, tabbar)
        # Additions and removals are told apart by colour.
        added = term.screen.buffer[row + 2][col].fg
        removed = term.screen.buffer[row + 3][col].fg
        self.assertNotEqual(added, removed)
        self.assertNotIn("default", (added, removed))

        term.send("\t")
        term.wait_for("b2,5,+ok")
        lines, _, _ = term.lines_from("id,qty,+note")
        self.assertEqual(lines[:5], ["id,qty,+note", "a1,-3 +4,", "+c3,+1,", "b2,5,+ok", ""])
        self.assertEqual(term.quit(), 0)

    @needs_pty
    def test_folders_list_differing_workbooks_and_switch_between_them(self):
        write_book(self.path("old", "b.xlsx"), [("S", [["x", 1]])])
        write_book(self.path("new", "b.xlsx"), [("S", [["x", 2]])])
        write_book(self.path("old", "same.xlsx"), [("S", [["x"]])])
        write_book(self.path("new", "same.xlsx"), [("S", [["x"]])])
        write_book(self.path("old", "only_old.xlsx"), [("S", [["x"]])])
        write_book(self.path("new", "sub", "y.xlsx"), [("S", [["x"]])])
        pathlib.Path(self.path("new", "notes.txt")).write_text("ignored")
        old, new = self.path("old") + "/", self.path("new")
        term = self.terminal("diff", old, new)
        term.wait_for("File Differences")
        lines, _, _ = term.lines_from("b.xlsx")
        self.assertEqual([l.split("│")[0].split("║")[0].strip() for l in lines[:4]],
                         ["b.xlsx", "-only_old.xlsx", "+sub/y.xlsx", ""])
        self.assertIn("S: B1", term.text())
        term.send("j")
        term.wait_for("only_old.xlsx only exists in " + old)
        self.assertNotIn("S: B1", term.text())
        term.send("j")
        term.wait_for("sub/y.xlsx only exists in " + new)
        self.assertEqual(term.quit(), 0)

    def test_no_differences(self):
        write_book(self.path("a.xlsx"), [("S", [["x", 1]]), ("T", [])])
        write_book(self.path("b.xlsx"), [("S", [["x", 1]]), ("T", [])])
        write_book(self.path("d1", "x", "a.xlsx"), [("S", [["x"]])])
        write_book(self.path("d2", "x", "a.xlsx"), [("S", [["x"]])])
        pathlib.Path(self.path("d1", "only.csv")).write_text("not a workbook")
        os.mkdir(self.path("e1"))
        os.mkdir(self.path("e2"))
        for args in ([self.path("a.xlsx"), self.path("b.xlsx")], [self.path("a.xlsx"), self.path("a.xlsx")],
                     [self.path("d1"), self.path("d2")], [self.path("e1"), self.path("e2")]):
            r = run("diff", *args)
            self.assertEqual((r.stdout, r.stderr, r.returncode), ("No differences found.\n", "", 0), args)

    def test_errors_and_exit_statuses(self):
        write_book(self.path("a.xlsx"), [("S", [["x"]])])
        os.mkdir(self.path("d1"))
        os.mkdir(self.path("d2"))
        a, d1, d2, missing = self.path("a.xlsx"), self.path("d1"), self.path("d2"), self.path("missing.xlsx")
        cases = [
            (["diff", missing, a], "Error accessing paths.\n"),
            (["diff", a, missing], "Error accessing paths.\n"),
            (["diff", "-o", d1, missing], "Error accessing paths.\n"),
            (["diff", a, d1], "Cannot compare a file with a directory.\n"),
            (["diff", d1, a], "Cannot compare a file with a directory.\n"),
            (["diff", "--open", d1, d2], "Cannot use --open option when comparing directories.\n"),
            (["diff", d1, d2, "-o"], "Cannot use --open option when comparing directories.\n"),
        ]
        for args, out in cases:
            r = run(*args)
            self.assertEqual((r.stdout, r.returncode), (out, 1), args)
        r = run("diff", a)
        self.assertEqual(r.returncode, 1)
        self.assertIn("accepts 2 arg(s), received 1", r.stderr)

    def open_env(self):
        """A cache in the temporary folder and a stand-in opener that logs its arguments."""
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        log = self.dir / "opened.log"
        opener = bin_dir / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
        opener.chmod(0o755)
        env = dict(os.environ, XDG_CACHE_HOME=self.path("cache"), PATH=f"{bin_dir}:/usr/bin:/bin")
        return env, log

    def wait_lines(self, log, count):
        for _ in range(500):
            if log.exists() and len(log.read_text().splitlines()) >= count:
                break
            time.sleep(0.01)
        return sorted(log.read_text().splitlines()) if log.exists() else []

    @posix_only("xdg-open and XDG_CACHE_HOME; Windows opens through ShellExecuteW and caches under LocalAppData (test_windows)")
    def test_open_copies_and_opens_then_clear_deletes_the_copies(self):
        env, log = self.open_env()
        name = "Q&A 100% ^x $HOME 'q'.xlsx"
        write_book(self.path("old", name), [("S", [["x"]])])
        write_book(self.path("new", name), [("S", [["x"]])])
        r = run("diff", "--open", self.path("old", name), self.path("new", name), env=env)
        self.assertEqual((r.stdout, r.returncode), ("No differences found.\n", 0))
        cache = self.path("cache", "celdo")
        old_copy, new_copy = f"{cache}/[OLD]{name}", f"{cache}/[NEW]{name}"
        self.assertEqual(pathlib.Path(old_copy).read_bytes(), pathlib.Path(self.path("old", name)).read_bytes())
        self.assertEqual(self.wait_lines(log, 2), [new_copy, old_copy])

        r = run("clear", env=env)
        self.assertEqual((r.stdout, r.returncode), (f"Deleted file '{new_copy}'\nDeleted file '{old_copy}'\n", 0))
        self.assertEqual(os.listdir(cache), [])
        r = run("clear", env=env)
        self.assertEqual((r.stdout, r.returncode), ("No temporary files found.\n", 0))

    @posix_only("xdg-open and XDG_CACHE_HOME; Windows opens through ShellExecuteW and caches under LocalAppData (test_windows)")
    def test_open_failures_stop_the_command(self):
        env, log = self.open_env()
        write_book(self.path("a.xlsx"), [("S", [["x"]])])
        r = run("diff", "-o", self.path("a.xlsx"), self.path("a.xlsx"), env=dict(env, XDG_CACHE_HOME="rel"))
        self.assertEqual((r.stdout, r.returncode),
                         ("Error getting cache directory: path in $XDG_CACHE_HOME is relative\n", 1))
        # An opener that cannot start is reported, and the comparison goes on.
        r = run("diff", "-o", self.path("a.xlsx"), self.path("a.xlsx"), env=dict(env, PATH=self.path("nowhere")))
        cache = self.path("cache", "celdo")
        self.assertEqual(r.stdout, "".join(
            f"Error opening file {cache}/[{side}]a.xlsx: cannot start xdg-open: No such file or directory\n"
            for side in ("OLD", "NEW")) + "No differences found.\n")
        self.assertEqual(r.returncode, 0)

    @posix_only("xdg-open and XDG_CACHE_HOME; Windows opens through ShellExecuteW and caches under LocalAppData (test_windows)")
    def test_open_never_writes_outside_the_cache_and_stops_where_it_cannot_write(self):
        env, log = self.open_env()
        write_book(self.path("a.xlsx"), [("S", [["x"]])])
        cache = pathlib.Path(self.path("cache", "celdo"))
        cache.mkdir(parents=True)
        # A copy left in the cache as a link to a file elsewhere: the new copy
        # replaces the link, and the file it pointed at stays as it was.
        victim = pathlib.Path(self.path("victim.xlsx"))
        victim.write_bytes(b"keep me")
        (cache / "[OLD]a.xlsx").symlink_to(victim)
        r = run("diff", "-o", self.path("a.xlsx"), self.path("a.xlsx"), env=env)
        self.assertEqual((r.stdout, r.returncode), ("No differences found.\n", 0))
        self.assertEqual(victim.read_bytes(), b"keep me")
        self.assertFalse((cache / "[OLD]a.xlsx").is_symlink())
        self.assertEqual((cache / "[OLD]a.xlsx").read_bytes(), pathlib.Path(self.path("a.xlsx")).read_bytes())
        self.wait_lines(log, 2)

        # A cache folder that cannot be made, or written: the command stops before comparing.
        blocked = dict(env, XDG_CACHE_HOME=self.path("blocked"))
        pathlib.Path(self.path("blocked")).mkdir()
        pathlib.Path(self.path("blocked", "celdo")).write_text("a file where the folder goes")
        r = run("diff", "-o", self.path("a.xlsx"), self.path("a.xlsx"), env=blocked)
        self.assertRegex(r.stdout, r"^Error creating cache directory: .+\n$")
        self.assertEqual(r.returncode, 1)
        if os.geteuid() == 0:
            # Permission bits do not stop root; a read-only file system does.
            point = mount_tmpfs(self, self.path("ro"), "size=1m")
            os.mkdir(os.path.join(point, "celdo"))
            remount_read_only(point)
            env, reason = dict(env, XDG_CACHE_HOME=point), "Read-only file system"
        else:
            point = self.path("cache")
            cache.chmod(0o555)
            reason = "Permission denied"
        r = run("diff", "-o", self.path("a.xlsx"), self.path("a.xlsx"), env=env)
        self.assertRegex(r.stdout, rf"^Error copying file1: open .+: {reason}\n$")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(log.read_text().splitlines()), 2, "nothing more was opened")

    @posix_only("permission bits and XDG_CACHE_HOME")
    def test_clear_reports_an_entry_it_cannot_delete(self):
        cache = self.dir / "cache" / "celdo"
        (cache / "locked").mkdir(parents=True)
        (cache / "locked" / "in.xlsx").write_text("x")
        (cache / "a.xlsx").write_text("x")
        (cache / "locked").chmod(0o555)
        for p in (self.dir, self.dir / "cache", cache):
            p.chmod(0o777)
        # Permissions do not bind root: run as nobody then, who must be able
        # to reach the binary (a clone in a private temporary folder is not).
        drop = (lambda: (os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None
        if drop and any(not os.stat(p).st_mode & 0o001 for p in pathlib.Path(CELDO).resolve().parents):
            self.skipTest("run as root, and the binary's folders are closed to the user it would run as")
        r = run("clear", env=dict(os.environ, XDG_CACHE_HOME=str(self.dir / "cache")), preexec_fn=drop)
        self.assertEqual(r.stdout, f"Deleted file '{cache}/a.xlsx'\nError occurred while deleting file '{cache}/locked'\n")
        self.assertEqual(r.returncode, 0)
        self.assertTrue((cache / "locked" / "in.xlsx").exists())


if __name__ == "__main__":
    unittest.main()
