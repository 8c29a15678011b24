#!/usr/bin/env bash
# Builds, as static libraries for the `static` preset, the libraries celdo
# links whose Debian -dev package ships no .a file, from the Debian source
# packages of the very versions the dynamic build uses (those of the installed
# -dev packages).
#
#   scripts/static-deps.sh            # needs root for apt and /opt
#   CELDO_STATIC_DEPS_ROOT=/elsewhere scripts/static-deps.sh
#
# The prefix is $CELDO_STATIC_DEPS_ROOT/<key> (default root
# /opt/celdo-static-deps), where <key> is a hash of the source versions, the
# compiler's and assembler's versions and these scripts; $root/current points
# at it. A run that finds the prefix complete exits at once.
#
# Built here: libzip (zlib only), ISA-L (its inflate only) and fmt.
# From Debian's .a files as they are: zlib, libdeflate, pugixml, RE2,
# ncursesw and tinfo, utf8proc, glibc and the C++ runtime.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
name=static-deps
prefix_var=CELDO_STATIC_DEPS
root=${CELDO_STATIC_DEPS_ROOT:-/opt/celdo-static-deps}
jobs=${CELDO_JOBS:-2}
# shellcheck source=debian-source.sh
. "$here/scripts/debian-source.sh"

libs=(libzip isal fmt)
declare -A devpkg=([libzip]=libzip-dev [isal]=libisal-dev [fmt]=libfmt-dev)
# nasm assembles ISA-L's inflate, which is most of its speed.
tools=(dpkg-dev cmake ninja-build make nasm)

read_source_versions
# The tool versions are known only once they are installed: the key is worked
# out again by open_prefix after it installs them.
compute_key() {
  local gccver nasmver
  gccver=$(gcc -dumpfullversion 2>/dev/null || echo none)
  nasmver=$(dpkg-query -W -f='${Version}' nasm 2>/dev/null || echo none)
  key_from "compiler gcc $gccver"$'\n'"assembler nasm $nasmver"$'\n' "$here/scripts/static-deps.sh" \
    "$here/scripts/debian-source.sh"
}
compute_key
open_prefix

cmake_args=()

build_libzip

src=$(fetch fmt)
cmake_build fmt "$src" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_FUZZ=OFF

build_isal

finish_prefix
