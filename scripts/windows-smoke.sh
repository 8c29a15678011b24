#!/usr/bin/env bash
# Cross-builds cmake/windows-smoke against the prefix of scripts/windows-deps.sh,
# checks that the .exe needs only Windows' own DLLs, and runs it under Wine,
# where it must print exactly "OK\n".
#
#   scripts/windows-smoke.sh [build folder]    (default /tmp/celdo-windows-smoke)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-/tmp/celdo-windows-smoke}
deps=${CELDO_WINDOWS_DEPS:-/opt/celdo-windows-deps/current}
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=-all

cmake -S "$here/cmake/windows-smoke" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCELDO_WINDOWS_DEPS="$deps" >/dev/null
nice -n 19 cmake --build "$build" -j 2 >/dev/null
exe=$build/smoke.exe

"$here/scripts/windows-imports.sh" "$exe"

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
out=$("$wine" "$exe" | od -An -c | tr -s ' ')
echo "output bytes:$out"
if [[ $out != " O K \n" ]]; then
  echo "windows-smoke: expected the bytes 'OK\\n'" >&2
  exit 1
fi
echo "windows-smoke: OK"
