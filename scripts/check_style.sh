#!/usr/bin/env bash
# The style checks CI runs as tests:
#   scripts/check_style.sh format           clang-format finds nothing to change
#                                            in the C++ files of src/, tests/,
#                                            fuzz/ and bench/
#   scripts/check_style.sh tidy BUILD_DIR   clang-tidy finds nothing in src/,
#                                            compiled as BUILD_DIR's
#                                            compile_commands.json says
# clang-tidy is clang 16's: clang 14's cannot parse GCC 12's C++23 library.
# Sources only Windows compiles (*_win.cpp) are not in a Linux build's
# commands and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
files() { git ls-files -- "$@" | grep -E '\.(cpp|h)$'; }
case "${1:-}" in
  format)
    files src tests fuzz bench | xargs clang-format --dry-run -Werror
    ;;
  tidy)
    build=${2:?a build folder with compile_commands.json}
    tidy=$(command -v clang-tidy-16 || true)
    runner=$(command -v run-clang-tidy-16 || true)
    [[ -n $tidy && -n $runner ]] || { echo "check_style: clang-tidy-16 is not installed" >&2; exit 1; }
    db=$(mktemp -d)
    trap 'rm -rf "$db"' EXIT
    # The build's flags as clang 16 takes them: it names C++23 c++2b, and the
    # header <expected> needs the concepts level GCC reports (as the fuzz
    # preset sets it); GCC's own warning options it does not know are dropped.
    /usr/bin/python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, sys
db = json.load(open(sys.argv[1]))
for entry in db:
    entry["command"] = (entry["command"].replace("-std=c++23", "-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined")
                        .replace("-Wno-restrict", ""))
json.dump([e for e in db if "/src/" in e["file"]], open(sys.argv[2], "w"))
PY
    jobs=$(nproc)
    "$runner" -clang-tidy-binary "$tidy" -p "$db" -quiet -j "$jobs" -warnings-as-errors='*' "$PWD/src/" 2>&1 |
      grep -v -E '^(Running|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|clang-tidy-16 )' || true
    # run-clang-tidy's status says whether any file had a warning.
    exit "${PIPESTATUS[0]}"
    ;;
  *)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
