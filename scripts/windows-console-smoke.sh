#!/usr/bin/env bash
# Cross-builds cmake/windows-console-smoke and runs it under Wine in a tmux
# pane: the frame must show, typed keys must come back as the events the
# viewers know, and q must end it with the console given back.
#
#   scripts/windows-console-smoke.sh [build folder]  (default /tmp/celdo-windows-console-smoke)
#
# Wine's console prints VT sequences as text, so this runs the backend's
# cell-drawing path; its tty input reports neither mouse nor resize, and
# Home/End from tmux arrive as other keys, so those are not checked.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-/tmp/celdo-windows-console-smoke}
deps=${CELDO_WINDOWS_DEPS:-/opt/celdo-windows-deps/current}
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=-all

cmake -S "$here/cmake/windows-console-smoke" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCELDO_WINDOWS_DEPS="$deps" >/dev/null
nice -n 19 cmake --build "$build" -j 2 >/dev/null
exe=$build/console_smoke.exe
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

session=celdo-console-smoke-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true' EXIT
tmux new-session -d -s "$session" -x 100 -y 30 \
  "'$wine' '$exe'; echo \"EXIT \$?\"; sleep 600"

pane() { tmux capture-pane -p -t "$session"; }
fail() {
  echo "windows-console-smoke: $*" >&2
  pane | sed 's/^/| /' >&2
  exit 1
}
# Waits for a line of the pane that holds the text (fixed string).
await() {
  local text=$1 seconds=${2:-10} i
  for ((i = 0; i < seconds * 10; i++)); do
    pane | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "no '$text' after ${seconds}s"
}

await "SMOKE 100x30" 90
pane | head -1 | grep -qF "ü" || fail "the first line lacks ü"

# tmux key, then the event line it must give.
checks=(
  j "EV key Rune U+006A mods 0"
  Up "EV key Up mods 0"
  Down "EV key Down mods 0"
  Left "EV key Left mods 0"
  Right "EV key Right mods 0"
  PPage "EV key PageUp mods 0"
  NPage "EV key PageDown mods 0"
  Tab "EV key Tab mods 0"
  BTab "EV key Backtab mods 0"
  Enter "EV key Enter mods 0"
  Escape "EV key Esc mods 0"
  BSpace "EV key Backspace mods 0"
  C-c "EV key CtrlC mods 2"
  M-x "EV key Rune U+0078 mods 4"
)
for ((i = 0; i < ${#checks[@]}; i += 2)); do
  tmux send-keys -t "$session" "${checks[i]}"
  await "${checks[i + 1]}"
  echo "ok: ${checks[i]} -> ${checks[i + 1]}"
done
tmux send-keys -t "$session" -l "ü"
await "EV key Rune U+00FC mods 0"
echo "ok: ü"
tmux send-keys -t "$session" -l "😀"
await "EV key Rune U+1F600 mods 0"
echo "ok: U+1F600 (a surrogate pair)"

tmux send-keys -t "$session" q
await "EXIT 0"
pane | grep -qF "console-smoke: done" || fail "no line from after fini()"
pane | grep -qF "SMOKE" && fail "the last frame is still on the screen"
echo "windows-console-smoke: OK"
