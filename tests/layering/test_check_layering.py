"""scripts/check_layering.py on small made-up trees: what it lets through and what it stops."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.environ["CELDO_SOURCE_DIR"], "scripts", "check_layering.py")

TABLE = """\
# a comment
base:
zip:      base
xlsx:     base zip   # trailing comment
main.cpp: xlsx
"""

CLEAN = {
    "base/error.h": "#pragma once\n",
    "zip/writer.h": '#pragma once\n#include <vector>\n#include "base/error.h"\n',
    "zip/writer.cpp": '#include "zip/writer.h"\n#include "writer.h"\n',
    "xlsx/workbook.h": '#include "zip/writer.h"\n#  include "base/error.h"\n',
    "xlsx/detail/grid.h": '#include "../workbook.h"\n',
    "main.cpp": '#include "xlsx/workbook.h"\n',
}


class CheckLayeringTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write_tree(CLEAN)
        self.write("layers.txt", TABLE)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def write_tree(self, files):
        for rel, text in files.items():
            self.write(os.path.join("src", rel), text)

    def add_to_table(self, text):
        with open(os.path.join(self.root, "layers.txt"), "a", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        r = subprocess.run(
            [sys.executable, SCRIPT, "--src", os.path.join(self.root, "src"),
             "--table", os.path.join(self.root, "layers.txt")],
            capture_output=True, text=True, check=False, cwd=self.root,
        )
        return r.returncode, r.stdout, r.stderr

    def assert_fails_with(self, *lines):
        rc, _, err = self.check()
        self.assertEqual(rc, 1, err)
        for line in lines:
            self.assertIn(line + "\n", err)
        self.assertEqual(len(err.splitlines()), len(lines) + 1, err)  # and one line of totals

    def test_clean_tree_passes(self):
        self.assertEqual(self.check(), (0, "", ""))

    def test_upward_includes_fail_one_line_each(self):
        self.write("src/zip/writer.cpp", textwrap.dedent("""\
            #include "zip/writer.h"
            #include <string>
            #include "xlsx/workbook.h"
            // #include "xlsx/workbook.h" is a comment, not an include
            #include "../xlsx/detail/grid.h"
            """))
        self.write("src/base/error.h", '#pragma once\n#include "zip/writer.h"\n')
        self.assert_fails_with(
            'src/base/error.h:2: "zip/writer.h" is in zip; base may use nothing',
            'src/zip/writer.cpp:3: "xlsx/workbook.h" is in xlsx; zip may use base',
            'src/zip/writer.cpp:5: "../xlsx/detail/grid.h" is in xlsx; zip may use base',
        )

    def test_executable_row_binds_the_top_level_file(self):
        self.write("src/main.cpp", '#include "xlsx/workbook.h"\n#include "zip/writer.h"\n')
        self.assert_fails_with('src/main.cpp:2: "zip/writer.h" is in zip; main.cpp may use xlsx')

    def test_quoted_include_that_is_no_file_under_src_fails(self):
        self.write("src/xlsx/workbook.h", '#include "writer.h"\n')  # only zip has a writer.h
        self.assert_fails_with(
            'src/xlsx/workbook.h:1: "writer.h" is no file under src/; headers from elsewhere go in <...>')

    def test_folder_or_file_without_a_row_fails(self):
        self.write_tree({"tui/screen.h": '#include "base/error.h"\n', "extra.cpp": ""})
        rc, _, err = self.check()
        self.assertEqual(rc, 1)
        self.assertIn("src/tui: a folder under src/ without a row in layers.txt", err)
        self.assertIn("src/extra.cpp: a file under src/ without a row in layers.txt", err)

    def test_row_for_a_library_that_does_not_exist_fails(self):
        self.add_to_table("numfmt: base\n")
        self.assert_fails_with("layers.txt: a row for numfmt, but src/numfmt does not exist")

    def test_row_allowing_a_library_without_a_row_is_refused(self):
        self.add_to_table("edit: base xml\n")
        self.write_tree({"edit/editor.h": ""})
        rc, _, err = self.check()
        self.assertEqual(rc, 2)
        self.assertIn("the row of edit names xml, which has no row of its own", err)

    def test_exception_allows_one_include_until_it_is_gone(self):
        self.write("src/zip/writer.h", '#include "xlsx/workbook.h"\n')
        self.add_to_table("exception src/zip/writer.h: xlsx/workbook.h\n")
        rc, out, err = self.check()
        self.assertEqual((rc, err), (0, ""))
        self.assertIn('src/zip/writer.h:1: "xlsx/workbook.h" is a known exception (layers.txt:6)', out)

        self.write("src/zip/writer.h", "#pragma once\n")
        self.assert_fails_with(
            'layers.txt:6: exception for src/zip/writer.h including "xlsx/workbook.h" no longer needed; remove it')

    def test_another_librarys_internal_header_fails(self):
        self.write_tree({"zip/deflate_internal.h": "#pragma once\n",
                         "zip/writer.cpp": '#include "zip/writer.h"\n#include "deflate_internal.h"\n'})
        self.assertEqual(self.check(), (0, "", ""))  # its own library may
        self.write("src/xlsx/workbook.h", '#include "zip/deflate_internal.h"\n')
        self.assert_fails_with('src/xlsx/workbook.h:1: "zip/deflate_internal.h" is internal to zip')

    def test_cmake_links_follow_the_table(self):
        self.write_tree({"zip/CMakeLists.txt": "celdo_library(zipfile DEPS base)\n",
                         "xlsx/CMakeLists.txt": "# links zipfile, says this comment\nceldo_library(xlsx DEPS zipfile\n  fmt::fmt)\n",
                         "base/CMakeLists.txt": "add_library(base INTERFACE)\n"})
        self.assertEqual(self.check(), (0, "", ""))
        self.write("src/zip/CMakeLists.txt", "celdo_library(zipfile DEPS base)\ntarget_link_libraries(zipfile PUBLIC xlsx)\n")
        self.assert_fails_with("src/zip/CMakeLists.txt:2: links xlsx (xlsx); zip may use base")


if __name__ == "__main__":
    unittest.main()
