"""celdo sd when saving goes wrong: the workbook on disk is always the old one
or the new one, whole, and nothing is left behind, not even by a killed
process. Also what a save keeps of the file: links, permissions, owner."""

import os
import random
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

from mounts import mount_tmpfs, remount_read_only
from sd_support import CELDO, big_book, celdo, make_book
from target import WINDOWS, posix_only

def contents(path):
    with open(path, "rb") as fh:
        return fh.read()


def entry_crcs(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        return {i.filename: i.CRC for i in z.infolist()}


def limit_file_size(limit):
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


class FaultTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        # Cleanups run last first, so mounts made by a test are gone before this.
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def mount_tmpfs(self, name, options):
        return mount_tmpfs(self, os.path.join(self.dir, name), options)

    def assertRefused(self, path, result, lines):
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "".join(lines) + f"Error saving file {path}\n")

    def test_a_file_size_limit_fails_the_save(self):
        path = big_book(os.path.join(self.dir, "book.xlsx"), 5000)
        before = contents(path)
        r = subprocess.run([CELDO, "sd", "-n", "Other", "alpha", "gamma", path], capture_output=True, text=True,
                           preexec_fn=limit_file_size(len(before) // 2), check=False)
        self.assertRefused(path, r, [f"{path} Other A1 [Value] alpha -> gamma\n"])
        self.assertEqual(contents(path), before)
        self.assertEqual(os.listdir(self.dir), ["book.xlsx"])

    def test_an_entry_that_does_not_read_back_fails_the_save(self):
        # The writer's test hook makes one byte of the named entry wrong as it
        # is written; the check every save makes must catch it, whether the
        # sheet was held or edited as it streamed past (its old stream reused
        # around the change, or made anew), and for the shared strings.
        path = big_book(os.path.join(self.dir, "book.xlsx"), 30000)
        before = contents(path)
        cases = [
            ("xl/worksheets/sheet1.xml", ["^row 12345 alpha$", "changed"], {}),
            ("xl/worksheets/sheet1.xml", ["^row 12345 alpha$", "changed"], {"CELDO_STREAM_EDITS_FROM": "0"}),
            ("xl/worksheets/sheet1.xml", ["-f", "^B", "C"], {"CELDO_STREAM_EDITS_FROM": "0"}),
            ("xl/sharedStrings.xml", ["^row 12345 alpha$", "changed"], {}),
        ]
        for entry, args, env in cases:
            with self.subTest(entry=entry, args=args, env=env):
                r = subprocess.run([CELDO, "sd", *args, path], capture_output=True, text=True, check=False,
                                   env={**os.environ, **env, "CELDO_DAMAGE_ENTRY": entry})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.endswith(f"Error saving file {path}\n"), r.stdout[-300:])
                self.assertEqual(contents(path), before)
                self.assertEqual(os.listdir(self.dir), ["book.xlsx"])
        # Without the damage the same edit is saved.
        r = celdo("sd", "^row 12345 alpha$", "changed", path)
        self.assertNotIn("Error saving file", r.stdout)
        self.assertNotEqual(contents(path), before)
        entry_crcs(path)

    def test_a_full_file_system_fails_the_save(self):
        point = self.mount_tmpfs("small", "size=1m")
        path = big_book(os.path.join(point, "book.xlsx"), 4000)
        before = contents(path)
        free = os.statvfs(point)
        with open(os.path.join(point, "filler"), "wb") as fh:
            fh.write(b"\0" * max(0, free.f_bavail * free.f_frsize - len(before) // 2))
        r = celdo("sd", "-n", "Other", "alpha", "gamma", path)
        self.assertRefused(path, r, [f"{path} Other A1 [Value] alpha -> gamma\n"])
        self.assertEqual(contents(path), before)
        self.assertEqual(sorted(os.listdir(point)), ["book.xlsx", "filler"])

    def test_a_read_only_folder_fails_the_save(self):
        if os.geteuid() == 0:
            # Permission bits do not stop root; a read-only file system does.
            point = self.mount_tmpfs("ro", "size=4m")
            path = make_book(os.path.join(point, "book.xlsx"), {"S": {"A1": "abc"}})
            remount_read_only(point)
        else:
            point = os.path.join(self.dir, "ro")
            os.mkdir(point)
            path = make_book(os.path.join(point, "book.xlsx"), {"S": {"A1": "abc"}})
            os.chmod(point, 0o555)
            self.addCleanup(os.chmod, point, 0o755)
        before = contents(path)
        r = celdo("sd", "b", "B", path)
        self.assertRefused(path, r, [f"{path} S A1 [Value] abc -> aBc\n"])
        self.assertEqual(contents(path), before)
        self.assertEqual(os.listdir(point), ["book.xlsx"])

    def swap_shim(self):
        """A preload library that, when the save first flushes its temporary to
        disk, puts $SWAP_FROM in the place of $SWAP_TO: another program saving
        the workbook, or a folder appearing, in the middle of celdo's run."""
        source = os.path.join(self.dir, "swap.c")
        with open(source, "w") as fh:
            fh.write(r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int fsync(int fd) {
  static int done;
  if (!done) {
    done = 1;
    unlink(getenv("SWAP_TO"));
    rename(getenv("SWAP_FROM"), getenv("SWAP_TO"));
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}
""")
        shim = os.path.join(self.dir, "swap.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True)
        return shim

    def test_a_workbook_replaced_during_the_run_is_left_alone(self):
        shim = self.swap_shim()
        for kind in ("file", "folder"):
            with self.subTest(kind):
                work = os.path.join(self.dir, kind)
                os.mkdir(work)
                path = make_book(os.path.join(work, "book.xlsx"), {"S": {"A1": "abc"}})
                theirs = os.path.join(self.dir, f"theirs-{kind}")
                if kind == "file":
                    make_book(theirs, {"S": {"A1": "their abc"}})
                    expected = contents(theirs)
                else:
                    os.mkdir(theirs)
                env = dict(os.environ, LD_PRELOAD=shim, SWAP_FROM=theirs, SWAP_TO=path,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
                r = subprocess.run([CELDO, "sd", "b", "B", path], capture_output=True, text=True, env=env,
                                   check=False)
                self.assertRefused(path, r, [f"{path} S A1 [Value] abc -> aBc\n"])
                if kind == "file":
                    self.assertEqual(contents(path), expected)
                else:
                    self.assertTrue(os.path.isdir(path))
                self.assertEqual(os.listdir(work), ["book.xlsx"])

    def test_a_kill_leaves_the_old_or_the_new_workbook(self):
        original = big_book(os.path.join(self.dir, "original.xlsx"), 40000)
        work = os.path.join(self.dir, "w")
        os.mkdir(work)
        path = os.path.join(work, "book.xlsx")
        args = [CELDO, "sd", "alpha|beta", "gamma", path]

        def start():
            shutil.copy(original, path)
            return subprocess.Popen(args, stdout=subprocess.DEVNULL), time.monotonic()

        def writing_unnamed(proc):
            """True while the process holds a file without a name in the folder: the save's temporary."""
            try:
                fds = os.listdir(f"/proc/{proc.pid}/fd")
            except OSError:
                return False
            for fd in fds:
                try:
                    target = os.readlink(f"/proc/{proc.pid}/fd/{fd}")
                except OSError:
                    continue
                if target.startswith(work + os.sep) and target.endswith(" (deleted)"):
                    return True
            return False

        def saving(proc):
            """Waits until the save has begun: the time its temporary appeared, or None."""
            while proc.poll() is None:
                if len(os.listdir(work)) > 1 or writing_unnamed(proc):
                    return time.monotonic()
                time.sleep(0.001)
            return None

        def beside():
            """What stands beside the workbook once sd is gone. A temporary gets
            its name only once it is whole and synced, just before it is renamed
            over the workbook, so a kill in that moment leaves the complete new
            workbook and nothing less. Windows has no unnamed files: there a
            kill may leave the named temporary at any stage. Either is cleared
            for the next round."""
            names = sorted(os.listdir(work))
            for name in list(names):
                if re.fullmatch(r"\.book\.xlsx\.[^.]+\.tmp", name):
                    temporary = os.path.join(work, name)
                    if not WINDOWS:
                        self.assertEqual(entry_crcs(temporary), new_crcs, "a named temporary that is not whole")
                    os.remove(temporary)
                    names.remove(name)
            return names

        proc, began = start()
        save_began = saving(proc)
        if not WINDOWS:
            # The temporary has no name while it is written: nobody sees a half-written file.
            self.assertEqual(os.listdir(work), ["book.xlsx"])
        proc.wait()
        ended = time.monotonic()
        self.assertEqual(proc.returncode, 0)
        duration, save = ended - began, ended - (save_began or ended)
        new_crcs, new_text = entry_crcs(path), celdo("cat", "-n", "Data", path).stdout
        old_crcs, old_text = entry_crcs(original), celdo("cat", "-n", "Data", original).stdout
        self.assertNotEqual(new_crcs, old_crcs)

        rng = random.Random(7)
        outcomes = {"old": 0, "new": 0}
        for attempt in range(12):
            proc, _ = start()
            if attempt % 3 == 0:  # anywhere in the run
                time.sleep(duration * rng.uniform(0, 1.1))
            elif saving(proc) is not None:  # somewhere inside the save
                time.sleep(save * rng.uniform(0, 1.2))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            crcs = entry_crcs(path)
            self.assertIn(crcs, (old_crcs, new_crcs), "a mix of old and new entries")
            kind = "old" if crcs == old_crcs else "new"
            outcomes[kind] += 1
            self.assertEqual(celdo("cat", "-n", "Data", path).stdout, old_text if kind == "old" else new_text)
            # Nothing beside the workbook, not even an empty temporary.
            self.assertEqual(beside(), ["book.xlsx"])
        if os.environ.get("SD_FAULTS_VERBOSE"):
            print(f"\nkills: {outcomes}, save {save:.3f} s")

    @posix_only("a symbolic link; Wine shows one as a plain file")
    def test_a_link_stays_a_link(self):
        real = os.path.join(self.dir, "real")
        os.mkdir(real)
        target = make_book(os.path.join(real, "book.xlsx"), {"S": {"A1": "abc"}})
        link = os.path.join(self.dir, "link.xlsx")
        os.symlink(os.path.join("real", "book.xlsx"), link)
        r = celdo("sd", "b", "B", link)
        self.assertEqual((r.returncode, r.stdout), (0, f"{link} S A1 [Value] abc -> aBc\n"))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), os.path.join("real", "book.xlsx"))
        self.assertEqual(celdo("cat", "-n", "S", target).stdout, "aBc\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["link.xlsx", "real"])
        self.assertEqual(os.listdir(real), ["book.xlsx"])

    @posix_only("permission bits and owners; Windows keeps rights in access lists")
    def test_permissions_and_owner_are_kept(self):
        path = make_book(os.path.join(self.dir, "book.xlsx"), {"S": {"A1": "abc"}})
        os.chmod(path, 0o640)
        owner = (os.stat(path).st_uid, os.stat(path).st_gid)
        if os.geteuid() == 0:
            owner = (1234, 2345)
            os.chown(path, *owner)
        r = celdo("sd", "b", "B", path)
        self.assertEqual(r.stdout, f"{path} S A1 [Value] abc -> aBc\n")
        st = os.stat(path)
        self.assertEqual(celdo("cat", "-n", "S", path).stdout, "aBc\n")
        self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (0o640, *owner))


if __name__ == "__main__":
    unittest.main()
