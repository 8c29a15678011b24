#!/usr/bin/env bash
# Cross-builds, as static aarch64 libraries for the linux-aarch64 preset, the
# libraries celdo links whose Debian :arm64 -dev package ships no .a file (or
# cannot be installed beside the amd64 one), from the Debian source packages of
# the very versions the x86-64 build uses (those of the installed -dev packages).
#
#   scripts/aarch64-deps.sh            # needs root for apt and /opt
#   CELDO_AARCH64_DEPS_ROOT=/elsewhere scripts/aarch64-deps.sh
#
# The prefix is $CELDO_AARCH64_DEPS_ROOT/<key> (default root
# /opt/celdo-aarch64-deps), where <key> is a hash of the source versions, the
# cross compiler's version and these scripts; $root/current points at it. A
# run that finds the prefix complete exits at once.
#
# Built here: libzip (zlib only), ISA-L (its inflate only, with its own
# aarch64 assembly) and fmt.
# From Debian's :arm64 .a files as they are (scripts/setup.sh installs them):
# zlib, libdeflate, pugixml, RE2, ncursesw and tinfo, utf8proc, GoogleTest;
# glibc and the C++ runtime come with the cross compiler.
# libisal-dev:arm64 is not multi-arch: installing it would remove the amd64
# libisal-dev, hence ISA-L from source here.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$here/cmake/aarch64-linux-gnu.cmake
name=aarch64-deps
prefix_var=CELDO_AARCH64_DEPS
root=${CELDO_AARCH64_DEPS_ROOT:-/opt/celdo-aarch64-deps}
jobs=${CELDO_JOBS:-2}
triple=aarch64-linux-gnu
# shellcheck source=debian-source.sh
. "$here/scripts/debian-source.sh"

libs=(libzip isal fmt)
declare -A devpkg=([libzip]=libzip-dev [isal]=libisal-dev [fmt]=libfmt-dev)
# The packages it needs are listed once, for scripts/setup.sh too.
mapfile -t tools < <(sed -e 's/#.*//' "$here/scripts/aarch64-packages.txt" | tr -s ' \t' '\n' | sed '/^$/d')

dpkg --print-foreign-architectures | grep -qx arm64 ||
  die "dpkg has no arm64 architecture for the :arm64 libraries; run scripts/setup.sh first"
read_source_versions
compute_key() {
  local gccver zlibver
  gccver=$(dpkg-query -W -f='${Version}' g++-12-aarch64-linux-gnu 2>/dev/null || echo none)
  zlibver=$(dpkg-query -W -f='${Version}' zlib1g-dev:arm64 2>/dev/null || echo none)
  key_from "zlib zlib1g-dev:arm64 $zlibver"$'\n'"compiler g++-12-aarch64-linux-gnu $gccver"$'\n' \
    "$here/scripts/aarch64-deps.sh" "$here/scripts/debian-source.sh" "$toolchain"
}
compute_key
open_prefix
cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCELDO_AARCH64_DEPS="$prefix")

# zlib is Debian's :arm64 one, which the toolchain file's search finds.
build_libzip

src=$(fetch fmt)
cmake_build fmt "$src" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_FUZZ=OFF

# ISA-L: its Makefile.unx picks the aarch64 sources (NEON, CRC and PMULL
# paths, chosen at run time from the CPU's hwcaps) from host_cpu and arch.
build_isal host_cpu=aarch64 arch=aarch64 CC=$triple-gcc AR=$triple-ar

finish_prefix
