#!/usr/bin/env bash
# Cross-builds, as static MinGW-w64 libraries, the libraries celdo links that
# Debian does not ship for Windows, from the Debian source packages of the very
# versions the Linux build uses (those of the installed -dev packages).
#
#   scripts/windows-deps.sh            # needs root for apt and /opt
#   CELDO_WINDOWS_DEPS_ROOT=/elsewhere scripts/windows-deps.sh
#
# The prefix is $CELDO_WINDOWS_DEPS_ROOT/<key> (default root
# /opt/celdo-windows-deps), where <key> is a hash of the source versions, the
# cross compiler's version and this script; $root/current points at it. A run
# that finds the prefix complete exits at once.
#
# Built here: RE2, libdeflate, pugixml, fmt, utf8proc, libzip.
# From Debian as is: zlib (libz-mingw-w64-dev).
# Not built:
#   ISA-L    its inflate is nasm assembly that would need a Windows object
#            format; on Windows celdo falls back to libdeflate and zlib.
#   ncursesw the Windows build gets its own console backend instead.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
name=windows-deps
prefix_var=CELDO_WINDOWS_DEPS
root=${CELDO_WINDOWS_DEPS_ROOT:-/opt/celdo-windows-deps}
jobs=${CELDO_JOBS:-2}
triple=x86_64-w64-mingw32
# shellcheck source=debian-source.sh
. "$here/scripts/debian-source.sh"

# Source package of each library, found through the -dev package the Linux
# build installs (scripts/setup.sh).
libs=(re2 libdeflate pugixml fmt utf8proc libzip)
declare -A devpkg=(
  [re2]=libre2-dev [libdeflate]=libdeflate-dev [pugixml]=libpugixml-dev
  [fmt]=libfmt-dev [utf8proc]=libutf8proc-dev [libzip]=libzip-dev
)
# The packages it needs are listed once, for scripts/setup.sh too.
mapfile -t tools < <(sed -e 's/#.*//' "$here/scripts/windows-packages.txt" | tr -s ' \t' '\n' | sed '/^$/d')

read_source_versions
# The key also names the cross compiler and zlib, which a fresh machine gets
# only from the install below: it is worked out again after that.
compute_key() {
  local gccver zlibver
  gccver=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || echo none)
  zlibver=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo none)
  key_from "zlib libz-mingw-w64-dev $zlibver"$'\n'"compiler gcc-mingw-w64-x86-64-posix $gccver"$'\n' \
    "$here/scripts/windows-deps.sh" "$here/scripts/debian-source.sh" "$toolchain"
}
compute_key
open_prefix
cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCELDO_WINDOWS_DEPS="$prefix")

# RE2: Debian's source leaves out the generated tables; its unicode-data patch
# points the generators at /usr/share/unicode, so they run offline.
src=$(fetch re2)
grep -q '"/usr/share/unicode"' "$src/re2/unicode.py" ||
  die "re2/unicode.py does not read /usr/share/unicode: Debian's unicode-data patch is not applied"
say "generating RE2's Unicode and Perl class tables"
(
  cd "$src"
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
) 2>"$work/re2.tables.log" || die "RE2 table generation failed, see $work/re2.tables.log"
cmake_build re2 "$src" -DRE2_BUILD_TESTING=OFF
# RE2's CMake installs no .pc file; the Linux build finds RE2 with pkg-config.
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: ${srcver[re2]%%+*}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lre2
EOF

# libdeflate 1.14 has a plain Makefile (CMake came later); only the static
# library is wanted, under its Unix name.
src=$(fetch libdeflate)
say "building libdeflate ${srcver[libdeflate]}"
make -C "$src" -j "$jobs" CC=$triple-gcc-posix AR=$triple-gcc-ar-posix \
  STATIC_LIB_SUFFIX=.a libdeflate.a >"$work/libdeflate.build.log" 2>&1 ||
  die "libdeflate failed, see $work/libdeflate.build.log"
install -D -m644 "$src/libdeflate.a" "$prefix/lib/libdeflate.a"
install -D -m644 "$src/libdeflate.h" "$prefix/include/libdeflate.h"
sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|\${prefix}/lib|" -e "s|@INCDIR@|\${prefix}/include|" \
  -e "s|@VERSION@|${srcver[libdeflate]%%-*}|" "$src/libdeflate.pc.in" >"$prefix/lib/pkgconfig/libdeflate.pc"

src=$(fetch pugixml)
cmake_build pugixml "$src" -DPUGIXML_BUILD_TESTS=OFF

src=$(fetch fmt)
cmake_build fmt "$src" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_FUZZ=OFF

src=$(fetch utf8proc)
cmake_build utf8proc "$src" -DUTF8PROC_ENABLE_TESTING=OFF
# Its .pc file asks for the DLL export macro; a static library wants
# UTF8PROC_STATIC, as the CMake target itself sets.
sed -i 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$prefix/lib/pkgconfig/libutf8proc.pc"

build_libzip -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include"

# Everything here is static, so a consumer needs the private dependencies as
# well: fold Libs.private and Requires.private into Libs and Requires, so that
# plain pkg-config (and CMake's pkg_check_modules) link them.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  python3 - "$pc" <<'EOF'
import re, sys
path = sys.argv[1]
lines = open(path).read().splitlines()
fields = {}
for l in lines:
    m = re.match(r'(Libs|Requires)(\.private)?:\s*(.*)$', l)
    if m:
        fields.setdefault(m.group(1), []).append(m.group(3).strip())
out = [l for l in lines if not re.match(r'(Libs|Requires)(\.private)?:', l)]
for k in ('Requires', 'Libs'):
    v = ' '.join(x for x in fields.get(k, []) if x)
    if v:
        out.append(f'{k}: {v}')
open(path, 'w').write('\n'.join(out) + '\n')
EOF
done

finish_prefix
