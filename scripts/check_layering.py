#!/usr/bin/python3
"""Keeps the libraries under src/ in their layers.

Reads the table in scripts/layers.txt ("library: the libraries it may
include") and scans the quoted #include lines of every source file under
src/. An include is resolved as the compiler resolves it (beside the
including file first, then from src/), and belongs to the library whose
folder holds it. Prints one line per include the table does not allow and
exits 1; also fails on a folder under src/ without a row, on a row for a
library that does not exist, on another library's include of a header named
*_internal.h (a library's own business), and on a library whose CMakeLists.txt
links one of ours that its row does not name, so that the table is the one
truth for the build too. Includes in angle brackets are not ours and are not
looked at.

    scripts/check_layering.py [--src DIR] [--table FILE]
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
INTERNAL_SUFFIX = "_internal.h"
# The CMake calls that name what a library links, up to their closing parenthesis.
LINKS = re.compile(r"\b(celdo_library|add_library|target_link_libraries)\s*\(([^)]*)\)")


class TableError(Exception):
    pass


def read_table(path, name=None):
    """Returns ({library: set of allowed libraries}, {(file, include): line})."""
    rows, exceptions = {}, {}
    name = name or path
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{name}:{number}"
            if line.startswith("exception "):
                file, sep, include = line[len("exception "):].partition(":")
                if not sep or not file.strip() or len(include.split()) != 1:
                    raise TableError(f"{where}: expected 'exception src/FILE: INCLUDE'")
                exceptions[(file.strip(), include.strip())] = where
                continue
            lib, sep, allowed = line.partition(":")
            lib = lib.strip()
            if not sep or not lib or "/" in lib:
                raise TableError(f"{where}: expected 'library: the libraries it may include'")
            if lib in rows:
                raise TableError(f"{where}: a second row for {lib}")
            rows[lib] = set(allowed.split())
    for lib, allowed in rows.items():
        for other in sorted(allowed - rows.keys()):
            raise TableError(f"{name}: the row of {lib} names {other}, which has no row of its own")
    return rows, exceptions


def sources(src, unit):
    top = os.path.join(src, unit)
    if os.path.isfile(top):
        yield top
        return
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def owner(src, path):
    """The library (first folder under src/) or top-level file that holds `path`."""
    rel = os.path.relpath(path, src)
    if rel == os.curdir or rel.startswith(os.pardir):
        return None
    return rel.split(os.sep, 1)[0]


def resolve(src, including, include):
    """The file an #include "..." names, as the compiler finds it, or None."""
    for base in (os.path.dirname(including), src):
        candidate = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(candidate):
            return candidate
    return None


def cmake_targets(src, units):
    """({target name: library folder}, {library folder: [(target, line)]}): the
    libraries each folder's CMakeLists.txt defines, and those it links."""
    defined, links = {}, {}
    for unit in units:
        path = os.path.join(src, unit, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = "\n".join(line.split("#", 1)[0] for line in f.read().splitlines())
        for m in LINKS.finditer(text):
            words = m.group(2).split()
            if not words:
                continue
            line = text.count("\n", 0, m.start()) + 1
            if m.group(1) in ("celdo_library", "add_library"):
                defined[words[0]] = unit
            if m.group(1) == "add_library":
                continue
            links.setdefault(unit, []).extend((w, line) for w in words[1:])
    return defined, links


def check(src, table):
    """Returns (problems, notes): lines to print, the first ones failing."""
    root = os.path.dirname(os.path.abspath(src))

    def shown(path):
        path = os.path.abspath(path)
        return os.path.relpath(path, root) if path.startswith(root + os.sep) else path

    table = shown(table)
    rows, exceptions = read_table(os.path.join(root, table), table)
    problems, notes = [], []

    units = sorted(
        name
        for name in os.listdir(src)
        if os.path.isdir(os.path.join(src, name)) or name.endswith(SOURCE_SUFFIXES)
    )
    for name in units:
        if name not in rows:
            what = "folder" if os.path.isdir(os.path.join(src, name)) else "file"
            problems.append(f"{shown(os.path.join(src, name))}: a {what} under src/ without a row in {table}")
    for name in sorted(rows.keys() - set(units)):
        problems.append(f"{table}: a row for {name}, but src/{name} does not exist")

    used = set()
    for unit in units:
        if unit not in rows:
            continue
        allowed = rows[unit] | {unit}
        may = ", ".join(sorted(rows[unit])) or "nothing"
        for path in sources(src, unit):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    include = m.group(1)
                    target = resolve(src, path, include)
                    if target is not None:
                        lib = owner(src, target)
                    else:
                        first = include.split("/", 1)[0]
                        lib = first if "/" in include and first in rows else None
                    if lib in allowed:
                        if lib != unit and target is not None and target.endswith(INTERNAL_SUFFIX):
                            problems.append(f"{shown(path)}:{number}: \"{include}\" is internal to {lib}")
                        continue
                    key = (shown(path), include)
                    if key in exceptions:
                        used.add(key)
                        notes.append(f"{shown(path)}:{number}: \"{include}\" is a known exception ({exceptions[key]})")
                        continue
                    if lib is None:
                        problems.append(
                            f"{shown(path)}:{number}: \"{include}\" is no file under src/; "
                            f"headers from elsewhere go in <...>"
                        )
                    elif lib not in rows:
                        problems.append(f"{shown(path)}:{number}: \"{include}\" is in {lib}, which has no row; {unit} may use {may}")
                    else:
                        problems.append(f"{shown(path)}:{number}: \"{include}\" is in {lib}; {unit} may use {may}")
    defined, links = cmake_targets(src, [u for u in units if u in rows])
    for unit, linked in sorted(links.items()):
        cmake = shown(os.path.join(src, unit, "CMakeLists.txt"))
        for target, line in linked:
            lib = defined.get(target)
            if lib is not None and lib != unit and lib not in rows[unit]:
                may = ", ".join(sorted(rows[unit])) or "nothing"
                problems.append(f"{cmake}:{line}: links {target} ({lib}); {unit} may use {may}")
    for key, where in sorted(exceptions.items(), key=lambda kv: kv[1]):
        if key not in used:
            problems.append(f"{where}: exception for {key[0]} including \"{key[1]}\" no longer needed; remove it")
    return problems, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--src", default=os.path.join(HERE, os.pardir, "src"))
    parser.add_argument("--table", default=os.path.join(HERE, "layers.txt"))
    args = parser.parse_args()
    try:
        problems, notes = check(os.path.abspath(args.src), os.path.abspath(args.table))
    except (TableError, OSError) as e:
        print(f"check_layering: {e}", file=sys.stderr)
        return 2
    for line in notes:
        print(line, flush=True)
    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        print(f"check_layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
