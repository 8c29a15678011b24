#!/usr/bin/env bash
# Installs every Debian package celdo needs to build, test and benchmark.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libzip-dev zlib1g-dev libpugixml-dev libre2-dev libncurses-dev libutf8proc-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine libdeflate-dev libisal-dev libboost1.81-dev
  clang-format clang-tidy
  clang-tidy-16  # parses GCC 12's C++23 library, which clang-tidy 14 cannot: scripts/check_style.sh
  # The fuzz preset: clang 16 compiles libstdc++ 12's <expected>; clang 14 cannot.
  clang-16 libclang-rt-16-dev
  llvm-14  # llvm-symbolizer, which the tsan preset's suppressions need to name frames
  python3 python3-openpyxl python3-xlsxwriter python3-pyte
  tmux bash time zsh fish
  ncurses-term  # xterm-direct, the 24-bit terminal the viewer tests play
  xterm xvfb x11-apps xfonts-base  # the viewer in a real xterm, screenshots by xwd
  groff-base man-db dpkg-dev file  # man page checks; cpack works out the .deb dependencies with these
  nasm  # ISA-L's inflate, built for the static preset by scripts/static-deps.sh
)
# LibreOffice is only needed by the round-trip tests; skip it with CELDO_NO_LIBREOFFICE=1.
if [[ "${CELDO_NO_LIBREOFFICE:-}" != 1 ]]; then
  packages+=(libreoffice-calc-nogui)
fi
# The Windows build (cross compiler, Wine); skip it with CELDO_NO_WINDOWS=1.
# Package lists kept in a file of their own, read by the deps scripts too.
add_list() {
  mapfile -t -O "${#packages[@]}" packages < <(sed -e 's/#.*//' "$(dirname "${BASH_SOURCE[0]}")/$1" | tr -s ' \t' '\n' | sed '/^$/d')
}
if [[ "${CELDO_NO_WINDOWS:-}" != 1 ]]; then
  add_list windows-packages.txt
fi
# The 64-bit ARM Linux build (cross compiler, qemu, :arm64 libraries); skip it
# with CELDO_NO_ARM64=1.
arm64=0
if [[ "${CELDO_NO_ARM64:-}" != 1 ]]; then
  arm64=1
  add_list aarch64-packages.txt
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages and not root; run as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ((arm64)) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup: adding the arm64 architecture" >&2
    dpkg --add-architecture arm64
  fi
  apt-get update -qq
  # The :arm64 libraries need the shared base packages (libc6, zlib1g ...) at
  # the same version as the amd64 ones, which apt upgrades them to; a plan that
  # would remove a package (say, one that is not multi-arch) is refused.
  plan=$(apt-get install -s --no-install-recommends "${missing[@]}")
  if grep -q '^Remv ' <<<"$plan"; then
    echo "setup: installing ${missing[*]} would remove:" >&2
    grep '^Remv ' <<<"$plan" >&2
    exit 1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
