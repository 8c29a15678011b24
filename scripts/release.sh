#!/usr/bin/env bash
# Builds the three release artefacts, each one self-contained file, stripped:
#   celdo-linux-x86_64        the static preset: runs on any x86-64 Linux
#   celdo-linux-aarch64       the linux-aarch64 preset: any 64-bit ARM Linux
#   celdo-windows-x86_64.exe  the windows preset: needs only Windows' own DLLs
# and writes them with SHA256SUMS (check with `sha256sum -c SHA256SUMS`).
#
# Usage: scripts/release.sh [--out DIR] [--only linux|linux-aarch64|windows]
#   --out DIR    where to write them (default: build/release-artefacts in
#                the repository)
#   --only OS    build just one of the three
#
# The libraries come from scripts/static-deps.sh, scripts/aarch64-deps.sh and
# scripts/windows-deps.sh, which build them once per machine (the first time
# as root) and cost nothing after that.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

out=build/release-artefacts
only=""
usage() { sed -n '2,15s/^# \{0,1\}//p' "$0"; }
while (($#)); do
  case $1 in
    --out) out=${2:?--out needs a folder}; [[ $out == /* ]] || out=$caller/$out; shift 2 ;;
    --only) only=${2:?--only needs linux, linux-aarch64 or windows}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "release: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
case $only in
  "" | linux | linux-aarch64 | windows) ;;
  *) echo "release: --only takes linux, linux-aarch64 or windows, not $only" >&2; exit 2 ;;
esac
wants() { [[ -z $only || $only == "$1" ]]; }

say() { echo "release: $*" >&2; }
# Builds celdo with one preset, its libraries first (the presets find them
# through the prefix's "current" link). --fresh: a new prefix must not meet
# library paths cached from an old one.
build() {
  local preset=$1 deps_script=$2
  bash "$deps_script" >&2
  say "building the $preset preset"
  cmake --preset "$preset" --fresh >/dev/null
  nice cmake --build --preset "$preset" --target celdo
}

# Strips a static Linux build into the artefact; `file` must find it static
# and for the expected processor.
strip_static() {
  local strip=$1 built=$2 artefact=$3 machine=$4 kind
  "$strip" -o "$out/$artefact" "$built"
  kind=$(file -b "$out/$artefact")
  [[ $kind == *"statically linked"* && $kind == *"$machine"* ]] ||
    { say "$built is not a statically linked $machine program: $kind"; exit 1; }
  artefacts+=("$artefact")
}

bash scripts/setup.sh
mkdir -p "$out"
artefacts=()
if wants linux; then
  build static scripts/static-deps.sh
  strip_static strip build/static/src/celdo celdo-linux-x86_64 x86-64
fi
if wants linux-aarch64; then
  build linux-aarch64 scripts/aarch64-deps.sh
  strip_static aarch64-linux-gnu-strip build/linux-aarch64/src/celdo celdo-linux-aarch64 "ARM aarch64"
fi
if wants windows; then
  build windows scripts/windows-deps.sh
  x86_64-w64-mingw32-strip -o "$out/celdo-windows-x86_64.exe" build/windows/src/celdo.exe
  artefacts+=(celdo-windows-x86_64.exe)
fi
(cd "$out" && sha256sum "${artefacts[@]}" >SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
say "wrote to $out:"
(cd "$out" && ls -l "${artefacts[@]}" SHA256SUMS >&2)
