"""Number formats end to end: `celdo cat -n SHEET WORKBOOK` on every sheet of
the shared number-format suite must print the expected CSV, line for line,
except for the cases listed in numfmt_known_failures.tsv."""

import os
import subprocess
import sys
from pathlib import Path

SOURCE = Path(os.environ.get("CELDO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
# CELDO_SHARED_DIR when set (scripts/test.sh sets it for a clone that does not lie beside it).
SHARED = Path(os.environ.get("CELDO_SHARED_DIR") or SOURCE.parent / "shared")
SUITE = SHARED / "conformance" / "numfmt"
KNOWN = Path(__file__).with_name("numfmt_known_failures.tsv")
CONFORMANCE_SHEETS = {"custom", "builtin", "builtin_locale", "date1904"}
GOAL = 0.995


def known_failures():
    ids = {}
    for line in KNOWN.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            case_id, _, reason = line.partition("\t")
            ids[case_id] = reason
    return ids


def workbooks():
    lines = (SUITE / "workbooks.tsv").read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def run_cat(celdo, sheet, workbook):
    return subprocess.run([celdo, "cat", "-n", sheet, str(SUITE / workbook)],
                          capture_output=True, timeout=120)


def main():
    celdo = os.environ.get("CELDO")
    if not celdo or not Path(celdo).exists():
        print(f"FAIL: the celdo binary is not set or missing (CELDO={celdo!r})")
        return 1
    if not (SUITE / "workbooks.tsv").exists():
        print(f"FAIL: number-format suite not found at {SUITE} (expected beside the clone)")
        return 1
    known = known_failures()
    problems = []
    conformance_total = conformance_pass = 0
    for wb in workbooks():
        sheet = wb["sheet"]
        result = run_cat(celdo, sheet, wb["workbook"])
        if result.returncode != 0:
            problems.append(f"{sheet}: `celdo cat -n {sheet} {wb['workbook']}` exited with "
                            f"{result.returncode}: {(result.stdout + result.stderr).decode(errors='replace').strip()[:300]}")
            continue
        got = result.stdout.decode("utf-8", errors="replace").split("\n")
        want = (SUITE / wb["expected"]).read_text(encoding="utf-8").split("\n")
        if got[-1] != "" or want[-1] != "":
            problems.append(f"{sheet}: output does not end with a line feed")
        got, want = got[:-1], want[:-1]
        if len(got) != len(want):
            problems.append(f"{sheet}: {len(got)} lines, expected {len(want)}")
        passed = 0
        for i, line in enumerate(want):
            case_id = line.split(",", 1)[0]
            actual = got[i] if i < len(got) else "<missing>"
            if actual == line:
                passed += 1
            elif case_id not in known:
                problems.append(f"{sheet} line {i + 1} ({case_id}):\n    want {line!r}\n    got  {actual!r}")
        if sheet in CONFORMANCE_SHEETS:
            conformance_total += len(want)
            conformance_pass += passed
        print(f"{sheet}: {passed}/{len(want)} lines match")
    if conformance_total:
        rate = conformance_pass / conformance_total
        print(f"conformance set: {conformance_pass}/{conformance_total} = {rate:.2%}")
        if rate < GOAL:
            problems.append(f"conformance rate {rate:.2%} is below {GOAL:.1%}")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
