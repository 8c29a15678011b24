"""Whole-workbook round trips of celdo sd, for workbooks whose contents the
test does not know in advance (the corpus, re-compressed copies): an edit is
run on a copy, and the result is judged against what celdo showed of the
original. Every check returns problems as text instead of failing, so that
worker processes can check many workbooks and the test reports them all."""

import collections
import csv
import html
import os
import posixpath
import re
import shutil
import subprocess
import warnings
import xml.etree.ElementTree as ET
import xml.parsers.expat
import zipfile

import openpyxl

from sd_support import celdo, raw_entries, split_ref

LETTER = re.compile(r"[A-Za-z]")
REPORT = r"(?m)^{path} (.+?) ([A-Z]{{1,3}}[1-9][0-9]*) \[({kind})\] "
# The replacement of the rare value edit: what it adds to the old text, with
# characters the sheet must escape.
RARE_SUFFIX = " & <edit>"
# openpyxl reads every cell of a small package; of a big one only the cells'
# values, in read-only mode, since reading styles and links of each of a
# million cells takes it minutes.
OPENPYXL_WHOLE_UP_TO = 2 << 20


def re2_literal(text):
    """A pattern that matches `text` and nothing else, for RE2."""
    return "^" + re.sub(r"([\\.+*?()|\[\]{}^$])", r"\\\1", text) + "$"


def fields(line):
    return next(csv.reader([line]))


class Edit:
    """One sd run: `args` before the file; `kind` Value, Formula or Hyperlink;
    `rule(old)` the text the edit makes of an old one, None where it must not
    match; `cells` the {(sheet, ref)} it must change, where known."""

    def __init__(self, tag, kind, args, rule, cells=None, expect=True):
        self.tag, self.kind, self.args, self.rule, self.cells = tag, kind, list(args), rule, cells
        self.expect = expect  # whether it must change something
        # Whether openpyxl reads the result too: not after an edit of one
        # cell, whose parts the other checks read whole, as openpyxl takes
        # seconds over a big sheet or style table.
        self.openpyxl = cells is None

    def __repr__(self):
        return f"{self.tag}: sd {' '.join(self.args)}"


def broad_value_edit(view):
    # Formula cells and the cells an array formula fills keep their texts, so
    # a sheet that shows texts starting with a letter need not change.
    shown = False
    for s in view.readable():
        computed = computed_cells(view, s)
        shown = shown or any(LETTER.match(f) and not computed(r, c)
                             for r, row in enumerate(grid(view.values[s])) for c, f in enumerate(row))
    return Edit("value-broad", "Value", ["^([A-Za-z])", "_${1}"],
                lambda old: "_" + old if LETTER.match(old) else None, expect=shown)


def formula_edit():
    # Each formula in parentheses: a real change to every formula's text that
    # keeps it valid and of the same meaning, whatever it is (a reference, an
    # array, a shared group's member, text over several lines).
    return Edit("formula-broad", "Formula", ["-f", "(?s)^(.*)$", "(${1})"], lambda old: f"({old})")


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _attr(element, name):
    """An attribute by its local name, whatever its namespace."""
    for key, value in element.attrib.items():
        if _local(key) == name:
            return value
    return None


def _rels(z, names, part):
    folder, base = posixpath.split(part)
    rels = names.get(posixpath.join(folder, "_rels", base + ".rels").lower())
    out = {}
    if rels:
        for rel in ET.fromstring(z.read(rels)):
            target = _attr(rel, "Target") or ""
            if _attr(rel, "TargetMode") != "External":
                target = target.lstrip("/") if target.startswith("/") else posixpath.normpath(
                    posixpath.join(folder, target))
            out[_attr(rel, "Id")] = ((_attr(rel, "Type") or "").rsplit("/", 1)[-1], target)
    return out


def sheet_parts(path):
    """{sheet name: part name} as the workbook part and relationships say."""
    with zipfile.ZipFile(path) as z:
        names = {n.lower(): n for n in z.namelist()}
        book = next((t for kind, t in _rels(z, names, "").values() if kind == "officeDocument"), None)
        if book is None or book.lower() not in names:
            return {}
        rels = _rels(z, names, names[book.lower()])
        out = {}
        for element in ET.fromstring(z.read(names[book.lower()])).iter():
            if _local(element.tag) == "sheet":
                target = rels.get(_attr(element, "id"), (None, ""))[1]
                out[_attr(element, "name")] = names.get(target.lower(), target)
        return out


HYPERLINK = re.compile(r"<(?:\w+:)?hyperlink\b[^>]*>")


def hyperlinks(path, parts):
    """{(sheet, ref): (target, location)} of every <hyperlink> of the
    worksheets, read from the package itself: the target is the external
    address its relationship holds, the location a place in the workbook or,
    beside a target, in the target; either may be None. Also what celdo
    leaves out, such as a hyperlink over a range of cells."""
    out = {}
    with zipfile.ZipFile(path) as z:
        names = {n.lower(): n for n in z.namelist()}
        for sheet, part in parts.items():
            if part.lower() not in names:
                continue
            text = z.read(names[part.lower()]).decode("utf-8", "replace")
            tags = HYPERLINK.findall(text)
            rels = _rels(z, names, names[part.lower()]) if tags else {}
            for tag in tags:
                # By local name: the relationship's prefix is declared elsewhere.
                attrs = {m.group(1): html.unescape(m.group(2))
                         for m in re.finditer(r'(?:[\w.-]+:)?([\w.-]+)\s*=\s*"([^"]*)"', tag)}
                rel = rels.get(attrs.get("id"))
                out[(sheet, attrs.get("ref"))] = (rel[1] if rel else None, attrs.get("location") or None)
    return out


ARRAY = re.compile(r'<(?:\w+:)?f\b[^>]*\bt="array"[^>]*>')


def array_ranges(path, part):
    """The ranges the array formulas of a sheet part fill, as 0-based
    (first row, first column, last row, last column)."""
    with zipfile.ZipFile(path) as z:
        try:
            text = z.read(part).decode("utf-8", "replace")
        except KeyError:
            return []
    out = []
    for tag in ARRAY.findall(text):
        m = re.search(r'\bref="([A-Z]+)(\d+)(?::([A-Z]+)(\d+))?"', tag)
        if m:
            c0, r0 = split_ref(m.group(1) + m.group(2))
            c1, r1 = split_ref(m.group(3) + m.group(4)) if m.group(3) else (c0, r0)
            out.append((r0 - 1, c0 - 1, r1 - 1, c1 - 1))
    return out


class View:
    """What celdo shows of a workbook: its sheet names, and of each sheet the
    CSV lines of its values (and of its formulas), None where cat refuses
    the sheet (a chart sheet). With `links`, its hyperlinks as the package
    holds them (see hyperlinks)."""

    def __init__(self, path, formulas=False, links=False, env=None, parts=False):
        self.path = path
        r = celdo("cat", path, env=env)
        self.error = None if r.returncode == 0 else f"cat lists no sheets (status {r.returncode}): {r.stdout.strip()}"
        self.sheets = r.stdout.splitlines() if r.returncode == 0 else []
        self.values = {s: self._cat(s, env) for s in self.sheets}
        self.formulas = {s: self._cat(s, env, "-f") for s in self.sheets} if formulas else None
        # With `parts`, which sheets are worksheets, and the ranges their array formulas fill.
        self.parts = sheet_parts(path) if parts or links else {}
        self.links = hyperlinks(path, self.parts) if links else None
        self.arrays = {s: array_ranges(path, p) for s, p in self.parts.items()}

    def _cat(self, sheet, env, *flags):
        r = celdo("cat", *flags, "-n", sheet, self.path, env=env)
        return r.stdout.split("\n") if r.returncode == 0 else None

    def readable(self):
        return [s for s in self.sheets if self.values[s] is not None]

    def worksheet(self, sheet):
        """False for a chart, dialog or macro sheet."""
        return "/worksheets/" in self.parts.get(sheet, "/worksheets/")

    def has_formulas(self):
        """True where some cell shows a formula: its formula text differs from its value."""
        return self.formulas is not None and any(self.formulas[s] != self.values[s] for s in self.readable())


def grid(lines):
    return [fields(line) if line else [] for line in lines]


def computed_cells(view, sheet):
    """A test of (row, column), 0-based, for the cells whose texts a formula
    makes: those that show a formula, and those an array formula fills."""
    values, formulas = view.values[sheet], view.formulas[sheet] if view.formulas else None
    shown = set()
    for r, (a, b) in enumerate(zip(values, formulas or [])):
        if a != b:
            for c, (x, y) in enumerate(zip(fields(a) if a else [], fields(b) if b else [])):
                if x != y:
                    shown.add((r, c))
    arrays = view.arrays.get(sheet, [])
    return lambda r, c: (r, c) in shown or any(r0 <= r <= r1 and c0 <= c <= c1 for r0, c0, r1, c1 in arrays)


def ref(r, c):
    name, c = "", c + 1
    while c:
        c, k = divmod(c - 1, 26)
        name = chr(65 + k) + name
    return f"{name}{r + 1}"


def rare_value_edit(view, depth=0.5, tag="value-rare"):
    """An edit of one cell text `depth` of the way down the biggest sheet
    (the most CSV) that has one: the rarest text there that no formula
    shows, nearest that row, made the whole pattern. None if no sheet
    shows such a text."""
    for sheet in sorted(view.readable(), key=lambda s: (-sum(len(line) for line in view.values[s]), s)):
        found = _rare_cell(view, sheet, depth)
        if found:
            text, cells = found
            edit = Edit(tag, "Value", ["-n", sheet, re2_literal(text), "${0}" + RARE_SUFFIX.replace("$", "$$")],
                        lambda old: old + RARE_SUFFIX if old == text else None, cells)
            edit.text = text
            return edit
    return None


def _rare_cell(view, sheet, depth):
    values = grid(view.values[sheet])
    computed = computed_cells(view, sheet)
    counts = collections.Counter(f for row in values for f in row if f)
    mid = int(len(values) * depth)
    best = None
    for r in sorted(range(len(values)), key=lambda r: abs(r - mid)):
        for c, text in enumerate(values[r]):
            # A backslash may be an escaped line break; keep to texts that the CSV shows as they are.
            if not text or computed(r, c) or "\\" in text or len(text) > 200 or any(ord(ch) < 32 for ch in text):
                continue
            if best is None or counts[text] < counts[best]:
                best = text
        if best and counts[best] == 1:
            break
    if best is None:
        return None
    return best, {(sheet, ref(r, c)) for r, row in enumerate(values) for c, f in enumerate(row)
                  if f == best and not computed(r, c)}


def link_edit(view):
    """An edit that keeps each link it changes pointing where it did: http:
    made https:; where no link has that, another scheme in capitals, an
    in-book location's sheet name quoted or a quoted one unquoted, or a
    relative file target given a "./". None where none applies."""
    links = list((view.links or {}).values())
    # What sd matches: the external target, or for an in-book link its location.
    targets = [t or loc for t, loc in links if t or loc]
    schemes = collections.Counter(m.group(1) for t in targets for m in [re.match(r"([a-z][a-z0-9+.-]*):", t)] if m)
    candidates = [("^http:", "https:", "https:")]
    candidates += [(f"^{re.escape(s)}:", f"{s.upper()}:", f"{s.upper()}:") for s, _ in schemes.most_common(1)]
    candidates += [("^([^'!:]+)!", "'${1}'!", r"'\1'!"), (r"^'(\w+)'!", "${1}!", r"\1!")]
    if not any(t is None for t, _ in links):  # no in-book link, which the next would break
        candidates.append(("^([^:!#]+)$", "./${1}", r"./\1"))
    for pattern, replacement, python in candidates:
        if any(re.match(pattern, t) for t in targets):
            return Edit("link", "Hyperlink", ["-l", pattern, replacement],
                        lambda old, p=pattern, r=python: re.sub(p, r, old, count=1) if re.match(p, old) else None)
    return None


# ------------------------------------------------------------------ checks

def reported(path, stdout, kind):
    return [(s, c) for s, c, _ in re.findall(REPORT.format(path=re.escape(path), kind=kind), stdout)]


def other_lines(path, stdout, view):
    """What sd printed beyond its reports of changes: errors, but for a sheet
    without cells to edit (a chart or dialog sheet, or one cat refuses too)."""
    out = []
    for line in stdout.split("\n"):
        if not line.startswith("Error"):
            continue
        m = re.fullmatch(r"Error getting rows from sheet (.*) in file (.*)", line)
        sheet = m and m.group(2) == path and m.group(1)
        if sheet and sheet in view.values and (view.values[sheet] is None or not view.worksheet(sheet)):
            continue
        out.append(line)
    return out


def package_problems(original, edited):
    problems = []
    try:
        with zipfile.ZipFile(edited) as z:
            bad = z.testzip()
        if bad is not None:
            problems.append(f"{bad} does not match its CRC")
    except Exception as e:  # zlib.error for a stream that does not inflate, BadZipFile...
        return [f"the package does not read back: {type(e).__name__}: {e}"]
    a, b = raw_entries(original), raw_entries(edited)
    names = {e.name for e in a}
    if [e.name for e in b if e.name in names] != [e.name for e in a]:
        problems.append("entries lost or out of their order: "
                        f"{[e.name for e in a]} -> {[e.name for e in b]}")
    after = {e.name: e for e in b}
    for x in a:
        y = after.get(x.name)
        if y is None:
            continue
        if (x.crc, x.size) == (y.crc, y.size):
            if (x.method, x.raw) != (y.method, y.raw):
                problems.append(f"{x.name}: same text, but its stored bytes differ")
        elif re.search(r"\.(xml|rels|vml)$", x.name, re.I):
            with zipfile.ZipFile(edited) as z:
                p = xml.parsers.expat.ParserCreate()
                try:
                    p.Parse(z.read(x.name), True)
                except xml.parsers.expat.ExpatError as e:
                    problems.append(f"{x.name}: not well-formed XML after the edit: {e}")
    return problems


def openpyxl_loads(path):
    """None if openpyxl reads the workbook, else why not."""
    with zipfile.ZipFile(path) as z:
        whole = max((i.file_size for i in z.infolist()), default=0) <= OPENPYXL_WHOLE_UP_TO
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wb = openpyxl.load_workbook(path, read_only=not whole)
            if not whole:
                for ws in wb.worksheets:
                    for _ in ws.iter_rows(values_only=True):
                        pass
                wb.close()
        return None
    except Exception as e:
        return f"{type(e).__name__}: {str(e)[:200]}"


def changed_cells(before, after, sheet):
    """{(sheet, ref): (old, new)} where two CSV texts of a sheet differ."""
    out = {}
    for r, (a, b) in enumerate(zip(before, after)):
        if a == b:
            continue
        x, y = fields(a) if a else [], fields(b) if b else []
        for c in range(max(len(x), len(y))):
            old, new = x[c] if c < len(x) else "", y[c] if c < len(y) else ""
            if old != new:
                out[(sheet, ref(r, c))] = (old, new)
    return out


def grid_problems(before, after, label):
    """Compares {sheet: lines} of two views; returns (problems, changes)."""
    problems, changes = [], {}
    for sheet, old in before.items():
        new = after.get(sheet)
        if (old is None) != (new is None):
            problems.append(f"cat {label}-n {sheet!r}: " + ("now fails" if new is None else "now reads"))
            continue
        if old is None:
            continue
        if len(old) != len(new):
            problems.append(f"cat {label}-n {sheet!r}: {len(old)} lines before, {len(new)} after")
        changes.update(changed_cells(old, new, sheet))
    return problems, changes


def examples(items, n=3, sort=True):
    items = sorted(items) if sort else list(items)
    return ", ".join(map(str, items[:n])) + (f" and {len(items) - n} more" if len(items) > n else "")


def judge(original, view, edit, path, result, openpyxl_before):
    """Problems with the workbook at `path` after `edit` on a copy of
    `original`, whose View is `view`; `result` is sd's CompletedProcess."""
    problems = []
    if result.returncode != 0:
        problems.append(f"sd exited {result.returncode}")
    if result.stderr:
        problems.append(f"sd wrote to standard error: {result.stderr.strip()[:300]}")
    said = other_lines(path, result.stdout, view)
    if said:
        problems.append(f"sd said: {examples(said, sort=False)}")
    reports = reported(path, result.stdout, edit.kind)
    if not reports:
        if edit.expect:
            problems.append("nothing changed")
        with open(original, "rb") as a, open(path, "rb") as b:
            if a.read() != b.read():
                problems.append("nothing reported, yet the file changed")
        return problems
    problems += package_problems(original, path)
    if any(p.startswith("the package does not read back") for p in problems):
        return problems
    after = View(path, formulas=edit.kind == "Formula", links=edit.kind == "Hyperlink")
    if after.error:
        return problems + [after.error]
    if after.sheets != view.sheets:
        problems.append(f"sheets {view.sheets} became {after.sheets}")
    if edit.openpyxl and openpyxl_before is None:
        loaded = openpyxl_loads(path)
        if loaded:
            problems.append(f"openpyxl read the original but not the result: {loaded}")
    value_problems, values = grid_problems(view.values, after.values, "")
    problems += value_problems
    report = set(reports)
    if len(report) != len(reports):
        twice = [k for k, n in collections.Counter(reports).items() if n > 1]
        problems.append(f"cells reported twice: {examples(twice)}")

    def against_rule(changes, what):
        wrong = [f"{k}: {old!r} -> {new!r}" for k, (old, new) in changes.items() if edit.rule(old) != new]
        if wrong:
            problems.append(f"{what} that the edit does not make: {examples(wrong)}")
        problems.extend(unreported(set(changes), report, what, "unchanged"))

    if edit.kind == "Value":
        against_rule(values, "cat shows changes")
        if edit.cells is not None and report != edit.cells:
            problems.append(f"changed {examples(report)}, not {examples(edit.cells)}")
    elif edit.kind == "Formula":
        formula_problems, formulas = grid_problems(view.formulas, after.formulas, "-f ")
        problems += formula_problems
        against_rule(formulas, "cat -f shows changes")
        # The cached values stay; only the cells' number formats may no longer apply to them.
        if set(values) - set(formulas):
            problems.append(f"values changed outside the edited formulas: {examples(set(values) - set(formulas))}")
    else:
        if values:
            problems.append(f"values changed by a hyperlink edit: {examples(values)}")
        problems += link_problems(view.links, after.links, edit, report)
    return problems


def link_problems(before, after, edit, report):
    """Each external target changed by the edit where it matches, written
    afresh (a location beside it, a place in the target, goes with it); an
    in-book link's location changed by the edit where it matches; a link
    over a range of cells, which has no one cell's target, left alone;
    nothing else."""
    if set(after) != set(before):
        return [f"hyperlinks {examples(set(before) ^ set(after))} came or went"]
    wrong, changed = [], set()
    for key, (target, location) in before.items():
        if key[1] is not None and ":" in key[1]:
            expected = (target, location)
        elif target:
            new = edit.rule(target)
            expected = (new, None) if new and new != target else (target, location)
        else:
            expected = (target, edit.rule(location or "") or location)
        if expected != (target, location):
            changed.add(key)
        if after[key] != expected:
            wrong.append(f"{key} {(target, location)} -> {after[key]}, not {expected}")
    problems = [f"hyperlinks that the edit does not make: {examples(wrong)}"] if wrong else []
    return problems + unreported(changed, report, "hyperlinks to change", "not to change")


def unreported(changed, report, what, other):
    out = [f"{what} not reported: {examples(changed - report)}"] if changed - report else []
    return out + ([f"reported, but {other}: {examples(report - changed)}"] if report - changed else [])


def run_edit(original, view, edit, work, openpyxl_before, env=None):
    """Runs `edit` on a copy of `original` in the folder `work`, sd with the
    environment `env`; `openpyxl_before` is what openpyxl_loads said of the
    original (None: it read it). Returns (problems, path of the copy, sd's
    CompletedProcess or None)."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, os.path.basename(original))
    shutil.copyfile(original, path)
    try:
        r = celdo("sd", *edit.args, path, env=env, timeout=300)
    except subprocess.TimeoutExpired:
        return ["sd ran for over 300 s"], path, None
    if r.returncode < 0:
        return [f"sd was killed by signal {-r.returncode}: {r.stdout[-300:]}"], path, r
    return judge(original, view, edit, path, r, openpyxl_before), path, r
