#!/usr/bin/env bash
# Checks that a Windows executable imports only DLLs that every Windows has
# (its own system DLLs and the C runtime that ships with it): anything else
# would have to travel with the .exe.
#
#   scripts/windows-imports.sh EXE
set -euo pipefail
exe=$1
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p')
[[ -n $dlls ]] || { echo "windows-imports: no import table read from $exe" >&2; exit 1; }
echo "$dlls" | sed 's/^/DLL: /'
bad=$(echo "$dlls" | grep -viE '^(kernel32|user32|advapi32|ws2_32|bcrypt|shell32|ole32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' || true)
if [[ -n $bad ]]; then
  echo "windows-imports: $exe needs DLLs that Windows lacks: $bad" >&2
  exit 1
fi
