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
    [[ -n $tidy ]] || { echo "check_style: clang-tidy-16 is not installed" >&2; exit 1; }
    db=$(mktemp -d)
    trap 'rm -rf "$db"' EXIT
    # The build's flags as clang 16 takes them: it names C++23 c++2b, and the
    # header <expected> needs the concepts level GCC reports (set by a header
    # included first, as a -D would be a redefinition warned of); GCC's own
    # warning options it does not know are dropped.
    printf '%s\n' '#pragma clang diagnostic ignored "-Wmacro-redefined"' '#undef __cpp_concepts' \
      '#define __cpp_concepts 202002L' >"$db/concepts.h"
    /usr/bin/python3 - "$build/compile_commands.json" "$db" <<'PY'
import json, sys
db = json.load(open(sys.argv[1]))
for entry in db:
    entry["command"] = (entry["command"].replace("-std=c++23", f"-std=c++2b -include {sys.argv[2]}/concepts.h")
                        .replace("-Wno-restrict", ""))
json.dump([e for e in db if "/src/" in e["file"]], open(f"{sys.argv[2]}/compile_commands.json", "w"))
PY
    set +e
    /usr/bin/python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
      "$db/compile_commands.json" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$db" --quiet --warnings-as-errors='*' >"$db/out" 2>&1
    rc=$?
    set -e
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ warnings|^Use -header-filter' "$db/out" || true
    # xargs ends with 123 when any run of clang-tidy found something.
    exit $((rc != 0))
    ;;
  *)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
