"""The system the celdo under test is built for, and what differs there by nature.

CELDO_TARGET=windows says that CELDO runs a celdo.exe (under Wine on this
machine). The tests then keep the expected bytes of Linux except where Windows
itself decides otherwise (its path separators, its file system), and skip what
only a POSIX system has."""

import os
import unittest

WINDOWS = os.environ.get("CELDO_TARGET") == "windows"


def posix_only(reason):
    """Skips a test or a class on Windows, saying why it cannot run there."""
    return unittest.skipIf(WINDOWS, f"POSIX only: {reason}")


def listed(path):
    """A path as celdo prints it once it has joined a folder with the names it
    listed there: Windows cleans it into its own separators."""
    return path.replace("/", "\\") if WINDOWS else path


# For tests that run celdo in a pseudo-terminal: on Windows celdo meets a
# console instead, which test_windows drives.
needs_pty = posix_only("a pseudo-terminal; on Windows the viewer meets a console, which test_windows drives")
