"""The command line as a user meets it: help, errors, dispatch and shell completion."""

import os
import shutil
import subprocess
import tempfile
import unittest

CELDO = os.environ["CELDO"]

ROOT_LONG = (
    "Celdo is a CLI tool that allows you to perform various operations on Excel files (OOXML format). "
    "It supports commands like cat, clear, diff, grep, and sd to view, compare, search, and replace "
    "contents within Excel files."
)

ROOT_USAGE = """Usage:
  celdo [command]

Available Commands:
  cat         Output sheet names or cell values of an Excel file
  clear       Delete temporary files
  completion  Generate the autocompletion script for the specified shell
  diff        Compare sheet names and cell contents of two Excel files or directories
  grep        Search for lines containing the specified string from an Excel file or directory
  help        Help about any command
  sd          Search and replace strings in an Excel file or directory
  touch       Update the access and modification times of a file or create an empty Excel file
  version     Print the version number of celdo

Flags:
  -h, --help   help for celdo

Use "celdo [command] --help" for more information about a command.
"""

ROOT_HELP = ROOT_LONG + "\n\n" + ROOT_USAGE

CAT_USAGE = """Usage:
  celdo cat [file] [flags]

Flags:
  -a, --all           Get cell values of all sheets separated by commas and display them in a TUI pager with separate tabs for each sheet.
  -f, --formula       If the cell value is a formula, display the formula instead of the value.
  -h, --help          help for cat
  -n, --name string   Display the cell values of the specified sheet separated by commas.
"""

CAT_HELP = (
    "When executed without options, outputs the sheet names of the specified Excel file line by line.\n\n" + CAT_USAGE
)

# Usage blocks of the other commands, checked where the layout differs from cat's.
SD_USAGE = """Usage:
  celdo sd [search] [replace] [file or directory] [flags]

Flags:
  -f, --formula       Replace only cell formulas.
  -h, --help          help for sd
  -l, --hyperlink     Replace only hyperlinks.
  -i, --ignore-case   Ignore case distinctions during the search.
  -n, --name string   Replace cell values in the specified sheet.
  -r, --recursive     Process subdirectories recursively.
"""

CLEAR_USAGE = """Usage:
  celdo clear [flags]

Flags:
  -h, --help   help for clear
"""


def celdo(*args, cwd=None):
    return subprocess.run([CELDO, *args], capture_output=True, text=True, cwd=cwd, timeout=60)


def usage_of(command):
    """The usage block of a command, taken from its help."""
    out = celdo(command, "--help").stdout
    return out[out.index("Usage:") :]


class HelpTest(unittest.TestCase):
    def test_root_help_on_stdout(self):
        for args in ([], ["-h"], ["--help"], ["help"]):
            with self.subTest(args=args):
                r = celdo(*args)
                self.assertEqual(r.stdout, ROOT_HELP)
                self.assertEqual(r.stderr, "")
                self.assertEqual(r.returncode, 0)

    def test_command_help_before_argument_rule(self):
        for args in (["cat", "-h"], ["cat", "--help"], ["help", "cat"], ["cat", "a", "b", "-h"], ["-h", "cat"]):
            with self.subTest(args=args):
                r = celdo(*args)
                self.assertEqual(r.stdout, CAT_HELP)
                self.assertEqual(r.stderr, "")
                self.assertEqual(r.returncode, 0)

    def test_help_layout_of_other_commands(self):
        self.assertEqual(usage_of("sd"), SD_USAGE)
        self.assertEqual(usage_of("clear"), CLEAR_USAGE)
        r = celdo("help", "version")
        self.assertEqual(
            r.stdout,
            "Print the version number of celdo.\n\nUsage:\n  celdo version [flags]\n\n"
            "Flags:\n  -h, --help   help for version\n",
        )

    def test_unknown_help_topic(self):
        r = celdo("help", "foo", "bar")
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "Unknown help topic [`foo` `bar`]\n" + ROOT_USAGE)
        self.assertEqual(r.returncode, 0)

    def test_completion_without_shell_shows_its_help(self):
        r = celdo("completion")
        self.assertTrue(r.stdout.startswith("Generate the autocompletion script for celdo for the specified shell.\n"))
        self.assertIn("  bash        Generate the autocompletion script for bash\n", r.stdout)
        self.assertEqual(r.returncode, 0)


class VersionTest(unittest.TestCase):
    def test_version_ignores_extra_words(self):
        for args in (["version"], ["version", "extra", "words"], ["version", "--", "-x"]):
            with self.subTest(args=args):
                r = celdo(*args)
                self.assertEqual((r.stdout, r.stderr, r.returncode), ("celdo version 1.0.1\n", "", 0))


class FailureTest(unittest.TestCase):
    def assertUsageError(self, args, message, usage):
        r = celdo(*args)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "Error: " + message + "\n" + usage + "\n" + message + "\n")
        self.assertEqual(r.returncode, 1)

    def test_unknown_command_with_suggestions(self):
        cases = [
            ("ca", "\n\nDid you mean this?\n\tcat\n\tsd\n"),
            ("CAT", "\n\nDid you mean this?\n\tcat\n"),
            ("compl", "\n\nDid you mean this?\n\tcompletion\n"),
            ("versoin", "\n\nDid you mean this?\n\tversion\n"),
            ("frobnicate", ""),
        ]
        for word, suggestion in cases:
            with self.subTest(word=word):
                message = f'unknown command "{word}" for "celdo"{suggestion}'
                r = celdo(word, "file.xlsx")
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, f"Error: {message}\nRun 'celdo --help' for usage.\n{message}\n")
                self.assertEqual(r.returncode, 1)

    def test_option_errors(self):
        bool_reason = 'strconv.ParseBool: parsing "maybe": invalid syntax'
        cases = [
            (["--version"], "unknown flag: --version", ROOT_USAGE),
            (["cat", "-n"], "flag needs an argument: 'n' in -n", CAT_USAGE),
            (["cat", "f.xlsx", "--name"], "flag needs an argument: --name", CAT_USAGE),
            (["cat", "--all=maybe", "f.xlsx"], f'invalid argument "maybe" for "-a, --all" flag: {bool_reason}', CAT_USAGE),
            (["cat", "-x", "f.xlsx"], "unknown shorthand flag: 'x' in -x", CAT_USAGE),
            (["cat", "-afz", "f.xlsx"], "unknown shorthand flag: 'z' in -z", CAT_USAGE),
            (["cat", "--open", "f.xlsx"], "unknown flag: --open", CAT_USAGE),
            (["grep", "--recursive=maybe", "a", "b"],
             f'invalid argument "maybe" for "-r, --recursive" flag: {bool_reason}', usage_of("grep")),
        ]
        for args, message, usage in cases:
            with self.subTest(args=args):
                self.assertUsageError(args, message, usage)

    def test_argument_counts(self):
        cases = [
            (["cat"], "accepts 1 arg(s), received 0", "cat"),
            (["cat", "a", "b"], "accepts 1 arg(s), received 2", "cat"),
            (["diff", "a"], "accepts 2 arg(s), received 1", "diff"),
            (["grep", "a", "b", "c"], "accepts 2 arg(s), received 3", "grep"),
            (["sd", "a", "b"], "accepts 3 arg(s), received 2", "sd"),
            (["touch"], "accepts 1 arg(s), received 0", "touch"),
            (["clear", "word"], 'unknown command "word" for "celdo clear"', "clear"),
            (["clear", "--", "-a b"], 'unknown command "-a b" for "celdo clear"', "clear"),
        ]
        for args, message, command in cases:
            with self.subTest(args=args):
                self.assertUsageError(args, message, usage_of(command))


class DispatchTest(unittest.TestCase):
    def test_options_and_file_in_any_order_reach_the_same_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            runs = [celdo(*args, cwd=tmp) for args in (["cat", "missing.xlsx", "-a"], ["cat", "-a", "missing.xlsx"])]
            self.assertEqual(runs[0].stdout, runs[1].stdout)
            self.assertEqual(runs[0].returncode, runs[1].returncode)
            self.assertNotIn("Error:", runs[0].stderr)

    def test_word_after_double_dash_is_a_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = celdo("cat", "--", "-a", cwd=tmp)
            self.assertNotIn("Error:", r.stderr)
            self.assertNotIn("Usage:", r.stderr)


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.symlink(CELDO, os.path.join(cls.tmp.name, "celdo"))
        for name in ("book.xlsx", "notes.txt"):
            open(os.path.join(cls.tmp.name, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def complete(self, words, descriptions=True):
        """COMPREPLY of the bash completion function for the words, the cursor in the last one."""
        script = celdo("completion", "bash", *([] if descriptions else ["--no-descriptions"])).stdout
        quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in ["celdo", *words])
        program = f"""
set -u
source /dev/stdin
func=$(complete -p celdo | sed -E 's/.*-F ([^ ]+) .*/\\1/')
COMP_WORDS=({quoted})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
COMP_LINE="${{COMP_WORDS[*]}}"
COMP_POINT=${{#COMP_LINE}}
"$func" 2>/dev/null
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        env = dict(os.environ, PATH=self.tmp.name + os.pathsep + os.environ.get("PATH", ""))
        r = subprocess.run(
            ["bash", "--norc", "--noprofile", "-c", program],
            input=script, capture_output=True, text=True, env=env, cwd=self.tmp.name, timeout=60,
        )
        self.assertEqual(r.returncode, 0, r.stderr)
        return [line for line in r.stdout.split("\n") if line]

    @unittest.skipUnless(shutil.which("bash"), "bash is not installed")
    def test_bash_completes_commands_and_options(self):
        cases = [
            (["cat", "--"], ["--all", "--formula", "--help", "--name"]),
            (["cat", "-"], ["--all", "-a", "--formula", "-f", "--help", "-h", "--name", "-n"]),
            (["grep", "--ig"], ["--ignore-case"]),
            (["c"], ["cat", "clear", "completion"]),
            (["ve"], ["version"]),
            ([""], ["cat", "clear", "completion", "diff", "grep", "help", "sd", "touch", "version"]),
            (["completion", ""], ["bash", "fish", "powershell", "zsh"]),
            (["help", "t"], ["touch"]),
            # File names are left to bash's own completion (complete -o default).
            (["cat", ""], []),
            (["cat", "-n", "Sheet1", "b"], []),
            (["clear", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(words, descriptions=False), expected)

    @unittest.skipUnless(shutil.which("bash"), "bash is not installed")
    def test_bash_shows_descriptions_only_beside_several_choices(self):
        shown = self.complete(["c"])
        self.assertEqual([s.split("  (")[0].strip() for s in shown], ["cat", "clear", "completion"])
        self.assertEqual(shown[0], "cat         (Output sheet names or cell values of an Excel file)")
        self.assertEqual(self.complete(["cat", "--f"]), ["--formula"])

    def test_scripts_for_every_shell(self):
        for shell, marker in (("bash", "complete -o default -F"), ("zsh", "#compdef celdo"),
                              ("fish", "complete -c celdo"), ("powershell", "Register-ArgumentCompleter")):
            with self.subTest(shell=shell):
                r = celdo("completion", shell)
                self.assertEqual(r.returncode, 0)
                self.assertIn(marker, r.stdout)
                self.assertIn(" __complete ", r.stdout)
                r = celdo("completion", shell, "--no-descriptions")
                self.assertIn(" __completeNoDesc ", r.stdout)

    def test_completion_request_protocol(self):
        r = celdo("__complete", "sd", "--re")
        self.assertEqual(r.stdout, "--recursive\tProcess subdirectories recursively.\n:4\n")
        r = celdo("__completeNoDesc", "diff", "-o", "a.xlsx", "")
        self.assertEqual(r.stdout, ":0\n")
        r = celdo("__completeNoDesc", "diff", "a.xlsx", "b.xlsx", "")
        self.assertEqual(r.stdout, ":4\n")


if __name__ == "__main__":
    unittest.main()
