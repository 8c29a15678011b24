"""celdo installed like a Unix tool: the installed tree, its manual page, and
the Debian package made from the build tree, installed and removed again."""

import glob
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from target import posix_only

CELDO = os.environ["CELDO"]
BUILD = os.environ["CELDO_BINARY_DIR"]
MANPAGE = os.path.join(BUILD, "share", "man", "man1", "celdo.1")

INSTALLED = {
    "bin/celdo": 0o755,
    "share/man/man1/celdo.1": 0o644,
    "share/bash-completion/completions/celdo": 0o644,
    "share/zsh/vendor-completions/_celdo": 0o644,
    "share/fish/vendor_completions.d/celdo.fish": 0o644,
    "share/doc/celdo/README.md": 0o644,
    "share/doc/celdo/copyright": 0o644,
}
# The Windows build is one celdo.exe copied onto the PATH: no install tree,
# man page or package.
LINUX_INSTALL = posix_only("the install tree, man page and Debian package of the Linux build")

SCRIPTS = {
    "bash": "share/bash-completion/completions/celdo",
    "zsh": "share/zsh/vendor-completions/_celdo",
    "fish": "share/fish/vendor_completions.d/celdo.fish",
}


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def bash_completion(script, words, bindir="/usr/bin"):
    """The words bash offers after sourcing the script, the cursor at the end of the last word, with
    the celdo of bindir answering."""
    quoted = " ".join("'" + w + "'" for w in ["celdo", *words])
    program = (f"source '{script}'; func=$(complete -p celdo | sed -E 's/.*-F ([^ ]+) .*/\\1/'); "
               f"COMP_WORDS=({quoted}); COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 )); "
               "\"$func\"; printf '%s\\n' \"${COMPREPLY[@]}\"")
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
    return run("bash", "--norc", "--noprofile", "-c", program, env=env).stdout.split()


@LINUX_INSTALL
class InstallTreeTest(unittest.TestCase):
    def test_destdir_install_under_any_prefix(self):
        for prefix in ("/usr/local", "/opt/celdo"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as dest:
                r = run("cmake", "--install", BUILD, "--prefix", prefix, env=dict(os.environ, DESTDIR=dest))
                self.assertEqual(r.returncode, 0, r.stderr)
                found = {}
                for folder, _, files in os.walk(dest):
                    for name in files:
                        path = os.path.join(folder, name)
                        found[os.path.relpath(path, dest + prefix)] = stat.S_IMODE(os.lstat(path).st_mode)
                self.assertEqual(found, INSTALLED)
                # The scripts are the program's own output, so they match its command table.
                for shell, relative in SCRIPTS.items():
                    with open(os.path.join(dest + prefix, relative)) as f:
                        self.assertEqual(f.read(), run(CELDO, "completion", shell).stdout, shell)
                installed = dest + prefix
                self.assertEqual(bash_completion(os.path.join(installed, SCRIPTS["bash"]), ["vers"],
                                                 os.path.join(installed, "bin")), ["version"])


@LINUX_INSTALL
class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MANPAGE) as f:
            cls.page = f.read()

    @unittest.skipUnless(shutil.which("man") and shutil.which("groff"), "man and groff are not installed")
    def test_renders_without_warnings(self):
        r = run("man", "--warnings", "-l", MANPAGE, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("celdo cat [file]", r.stdout)
        r = run("groff", "-t", "-man", "-ww", "-z", MANPAGE)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_markup_is_escaped(self):
        for number, line in enumerate(self.page.split("\n"), 1):
            with self.subTest(line=number):
                # A bare hyphen may turn into a dash or a hyphenation point; every one is written \-.
                self.assertIsNone(re.search(r"(?<!\\)-", line), line)
                if line.startswith((".", "'")):
                    self.assertRegex(line, r"^\.(TH|SH|SS|PP|TP|IP|RS|RE|nf|fi)( |$)")

    def test_every_command_and_option_of_the_help(self):
        sections = {}
        for part in self.page.split("\n.SS ")[1:]:
            heading, _, body = part.partition("\n")
            sections[heading.split("[")[0].strip()] = body.split("\n.SH ")[0]
        commands = re.findall(r"^  (\w+) ", run(CELDO, "--help").stdout.split("Available Commands:")[1], re.M)
        for command in commands:
            subcommands = run(CELDO, command, "--help").stdout.partition("Available Commands:")[2]
            for sub in [""] + re.findall(r"^  (\w+) ", subcommands.split("\n\n")[0], re.M):
                path = " ".join(filter(None, ["celdo", command, sub]))
                with self.subTest(command=path):
                    self.assertIn(path, sections)
                    flags = run(*[CELDO, *path.split()[1:], "--help"]).stdout.partition("Flags:")[2]
                    for short, long in re.findall(r"^\s+(?:-(\w), )?--([\w-]+)", flags, re.M):
                        if long == "help":
                            continue
                        term = (f"\\fB\\-{short}\\fR, " if short else "") + "\\fB\\-\\-" + long.replace("-", "\\-")
                        self.assertIn("\n.TP\n" + term, sections[path])
        for title in ("EXAMPLES", "EXIT STATUS", "FILES", "ENVIRONMENT"):
            self.assertIn(f"\n.SH {title}\n", self.page)
        self.assertIn("$XDG_CACHE_HOME/celdo", self.page)


def package_installed():
    r = run("dpkg-query", "-W", "-f=${Status}", "celdo")
    return r.returncode == 0 and "installed" in r.stdout.split()


@LINUX_INSTALL
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
@unittest.skipUnless(all(shutil.which(p) for p in ("dpkg", "dpkg-shlibdeps", "cpack", "man")),
                     "dpkg, dpkg-dev, cmake or man-db is missing")
class DebianPackageTest(unittest.TestCase):
    def test_install_run_and_remove(self):
        if package_installed() or os.path.lexists("/usr/bin/celdo"):
            self.skipTest("celdo is installed on this machine already; it is left alone")
        with tempfile.TemporaryDirectory() as out:
            r = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            debs = glob.glob(os.path.join(out, "*.deb"))
            self.assertEqual(len(debs), 1, debs)
            fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", debs[0]).stdout.splitlines()
                          if ": " in line and not line.startswith(" "))
            self.assertEqual(fields["Package"], "celdo")
            self.assertNotIn(";", fields["Description"])
            self.assertEqual(f"celdo version {fields['Version']}\n", run(CELDO, "version").stdout)
            # Worked out from the shared libraries the binary links, not written by hand.
            for library in ("libc6", "libzip4", "libre2-9", "libncursesw6"):
                self.assertRegex(fields["Depends"], rf"(^|, ){re.escape(library)}\b")

            # Images that leave out manual pages and documents must still install these.
            r = run("dpkg", "-i", "--path-include=/usr/share/man/man1/celdo.1",
                    "--path-include=/usr/share/doc/celdo/*", debs[0])
        try:
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = [p for p in run("dpkg", "-L", "celdo").stdout.splitlines() if os.path.isfile(p)]
            self.assertEqual(sorted(files), sorted("/usr/" + p for p in INSTALLED))
            self.assertEqual(run("/usr/bin/celdo", "version").stdout, run(CELDO, "version").stdout)
            self.assertEqual(run("man", "-w", "celdo").stdout.strip(), "/usr/share/man/man1/celdo.1")
            self.assertEqual(bash_completion("/usr/share/bash-completion/completions/celdo", ["completion", "z"]),
                             ["zsh"])
        finally:
            removed = run("dpkg", "-r", "celdo")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(package_installed())
        self.assertEqual([p for p in files if os.path.lexists(p)], [])


if __name__ == "__main__":
    unittest.main()
