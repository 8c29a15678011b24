"""A tmpfs of a test's own, for faults only a file system can make: full, read-only."""

import os
import shutil
import subprocess


def mount_tmpfs(test, point, options):
    """Mounts a tmpfs at `point` (made here) for the rest of `test`, or skips
    the test where this process may not mount."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        test.skipTest("mounting needs root")
    os.mkdir(point)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", point], capture_output=True, check=False)
    if r.returncode != 0:
        test.skipTest(f"mount failed: {r.stderr.decode().strip()}")
    test.addCleanup(subprocess.run, ["umount", point], check=False)
    return point


def remount_read_only(point):
    subprocess.run(["mount", "-o", "remount,ro", point], check=True)
