"""Completion as users meet it: bash, zsh and fish in a pseudo-terminal, each
loading the completion script the build wrote, pressing Tab on a typed line."""

import os
import shutil
import tempfile
import time
import unittest

import openpyxl

from target import needs_pty
from terminal_support import Terminal

CELDO = os.environ["CELDO"]
SHARE = os.path.join(os.environ["CELDO_BINARY_DIR"], "share")
PROMPT = "PROMPT>"

# How each shell starts without any rc file, and the line that then loads the
# script from where the build wrote it, the way an installed one is found.
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"],
             "PS1='PROMPT> '; bind 'set bell-style none'; source {share}/bash-completion/completions/celdo"),
    "zsh": (["zsh", "-f", "-i"],
            "PS1='PROMPT> '; fpath=({share}/zsh/vendor-completions $fpath); autoload -U compinit; compinit -u -D"),
    "fish": (["fish", "--no-config", "-i"],
             "function fish_prompt; echo -n 'PROMPT> '; end; set -g fish_greeting; "
             "set -g fish_autosuggestion_enabled 0; set -p fish_complete_path {share}/fish/vendor_completions.d"),
}

# The words typed after "celdo ", and what Tab must make of them: the line it
# completes to, or the choices it lists.
CASES = [
    ("ve", "celdo version", None),
    ("c", None, ["cat", "clear", "completion"]),
    ("grep --ign", "celdo grep --ignore-case", None),
    ("cat --", None, ["--all", "--formula", "--help", "--name"]),
    ("completion po", "celdo completion powershell", None),
    ("completion ", None, ["bash", "fish", "powershell", "zsh"]),
    ("cat book.xlsx -n Ex", "celdo cat book.xlsx -n Expenses", None),
    ("cat book.xlsx -n ", None, ["Income", "Expenses", "Notes"]),
    # A sheet name with a blank goes onto the line escaped, and an escaped one is read back.
    ("cat book.xlsx -n Q", "celdo cat book.xlsx -n Q1\\ Plan", None),
    ("cat book.xlsx -n Q1\\ P", "celdo cat book.xlsx -n Q1\\ Plan", None),
    ("diff book.xlsx other.xlsx --name N", "celdo diff book.xlsx other.xlsx --name Notes", None),
]


def wait_until(term, condition, what, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition(term.screen.display):
            term.pump(0.1)
            return
        term.pump(0.05)
    raise AssertionError(f"{what}; screen:\n{term.text()}")


@needs_pty
class ShellCompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = os.path.join(cls.tmp.name, "bin")
        cls.home = os.path.join(cls.tmp.name, "home")
        cls.work = os.path.join(cls.tmp.name, "work")
        for folder in (cls.bin, cls.home, cls.work):
            os.mkdir(folder)
        os.symlink(CELDO, os.path.join(cls.bin, "celdo"))
        books = {"book.xlsx": ["Income", "Expenses", "Notes", "Q1 Plan"], "other.xlsx": ["Notes", "Plan"]}
        for name, sheets in books.items():
            book = openpyxl.Workbook()
            book.active.title = sheets[0]
            for sheet in sheets[1:]:
                book.create_sheet(sheet)
            book.save(os.path.join(cls.work, name))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def drive(self, shell):
        argv, setup = SHELLS[shell]
        env = {"HOME": self.home, "PATH": self.bin + os.pathsep + os.environ["PATH"], "LANG": "C.UTF-8",
               "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "XDG_DATA_HOME": os.path.join(self.home, ".local", "share")}
        term = Terminal(env=env, argv=argv, cwd=self.work)
        self.addCleanup(term.close)
        # Typed ahead of a shell still starting, the line could be flushed by the Ctrl-C below.
        wait_until(term, lambda rows: any(r.strip() for r in rows), "the shell did not start")
        term.send(setup.format(share=SHARE) + "\r")
        wait_until(term, lambda rows: any(r.startswith(PROMPT) for r in rows), "the set-up line did not run")
        for typed, line, choices in CASES:
            with self.subTest(shell=shell, typed=typed):
                # A fresh line on a cleared screen, so nothing of the case before can match.
                term.send("\x03")
                time.sleep(0.1)
                term.send("\x0c")
                wait_until(term, lambda rows: rows[0].strip() == PROMPT and not "".join(rows[1:]).strip(),
                           "no clean prompt")
                # bash lists the choices on the second Tab, zsh and fish on the first.
                tabs = "\t\t" if shell == "bash" and choices else "\t"
                term.send("celdo " + typed + tabs)
                if line is not None:
                    wait_until(term, lambda rows: rows[0].rstrip() in (f"{PROMPT} {line}", f"{PROMPT} {line} "),
                               f"Tab did not complete to {line!r}")
                else:
                    wait_until(term, lambda rows: all(any(c in r.split() for r in rows[1:]) for c in choices),
                               f"Tab did not list {choices}")

    @unittest.skipUnless(shutil.which("bash"), "bash is not installed")
    def test_bash(self):
        self.drive("bash")

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh(self):
        self.drive("zsh")

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish(self):
        self.drive("fish")


if __name__ == "__main__":
    unittest.main()
