# Shared by the scripts that build libraries from Debian's own source packages
# into a prefix keyed by version (windows-deps.sh, static-deps.sh,
# aarch64-deps.sh); sourced, not run. The caller sets: name (for messages),
# root, jobs, prefix_var (the variable name the prefix is printed under), libs
# and devpkg (each library and the -dev package whose installed version picks
# its source), tools (the packages the build needs), cmake_args, and a
# compute_key function that sets manifest, key, prefix and stamp (through key_from).

say() { echo "$name: $*" >&2; }
die() { say "error: $*"; exit 1; }

# How many of the given packages are installed.
installed() {
  dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -c '^install ok installed$' || true
}

# Fills srcpkg, srcver and libs_manifest (one "lib source version" line each)
# from the installed -dev packages: the build machine's own, since the
# multiarch :arm64 one may be installed beside it (and dpkg-query would then
# print both).
declare -A srcpkg srcver
read_source_versions() {
  local lib pkg line native
  libs_manifest=""
  native=$(dpkg --print-architecture)
  for lib in "${libs[@]}"; do
    pkg=${devpkg[$lib]}
    line=$(dpkg-query -W -f='${Architecture}|${db:Status-Abbrev}|${source:Package}|${source:Version}\n' "$pkg" 2>/dev/null |
      grep -E "^($native|all)\|" | head -n1) ||
      die "$pkg is not installed; run scripts/setup.sh first (its version picks the source)"
    [[ $line == *"|ii"* ]] || die "$pkg is not installed; run scripts/setup.sh first"
    IFS='|' read -r _ _ "srcpkg[$lib]" "srcver[$lib]" <<<"$line"
    libs_manifest+="$lib ${srcpkg[$lib]} ${srcver[$lib]}"$'\n'
  done
}

# key_from TOOLS FILE...: sets manifest, key, prefix and stamp from the source
# versions, TOOLS ("what package version" lines of the compiler and other
# tools) and the recipe, the FILEs that make the build.
key_from() {
  local tools_lines=$1
  shift
  manifest=$libs_manifest$tools_lines
  manifest+="recipe $(cat "$@" | sha256sum | cut -c1-16)"$'\n'
  key=$(printf '%s' "$manifest" | sha256sum | cut -c1-12)
  prefix=$root/$key
  stamp=$prefix/.complete
}

# apt-get source needs deb-src entries; this machine's sources are in deb822
# form, where they are one more word on the Types: line.
enable_deb_src() {
  local sources=/etc/apt/sources.list.d/debian.sources
  if [[ -f $sources ]] && grep -q '^Types:' "$sources" && grep '^Types:' "$sources" | grep -vq deb-src; then
    say "enabling deb-src in $sources"
    sed -i -E '/^Types:/{/deb-src/!s/$/ deb-src/}' "$sources"
    apt-get update -qq
  fi
}

# Prints the prefix, in the form the caller's users read ($prefix_var=path),
# with the message that nothing was left to build, and exits.
up_to_date() {
  ln -sfn "$key" "$root/current" 2>/dev/null || true
  say "up to date"
  echo "$prefix_var=$prefix"
  exit 0
}

# Exits through up_to_date when the prefix is complete and the tools are
# there. Otherwise, as root, takes the lock, installs the tools (the caller's
# compute_key then works the key out again, since it names tool versions),
# enables deb-src and returns with an empty $prefix and $work.
open_prefix() {
  if [[ -f $stamp ]] && [[ $(installed "${tools[@]}") -eq ${#tools[@]} ]]; then
    up_to_date
  fi
  [[ $(id -u) -eq 0 ]] || die "needs root (apt-get, $root)"
  mkdir -p "$root"
  exec 9>"$root/.lock"
  flock 9
  start=$SECONDS
  export DEBIAN_FRONTEND=noninteractive
  if [[ $(installed "${tools[@]}") -ne ${#tools[@]} ]]; then
    say "installing ${tools[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${tools[@]}" >/dev/null
    compute_key
  fi
  # Also when another run finished it while this one waited for the lock.
  [[ -f $stamp ]] && up_to_date
  enable_deb_src
  rm -rf "$prefix"
  work=$root/src/$key
  rm -rf "$work"
  mkdir -p "$work" "$prefix/lib/pkgconfig" "$prefix/include"
  trap 'say "failed; sources and build logs are in $work"' ERR
}

# Fetches the Debian source (debian/patches applied by dpkg-source) into
# $work and prints the unpacked folder.
fetch() {
  local lib=$1 dir
  say "apt-get source ${srcpkg[$lib]}=${srcver[$lib]}"
  (cd "$work" && apt-get source -qq "${srcpkg[$lib]}=${srcver[$lib]}" >"$work/$lib.fetch.log" 2>&1) ||
    die "apt-get source ${srcpkg[$lib]}=${srcver[$lib]} failed, see $work/$lib.fetch.log"
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "${srcpkg[$lib]}-*" | head -n1)
  [[ -n $dir ]] || die "no unpacked source for ${srcpkg[$lib]} in $work"
  echo "$dir"
}

# Configures, builds and installs a static CMake project into $prefix; $1 is
# the library, $2 its source folder, the rest cache settings after the
# caller's cmake_args.
cmake_build() {
  local lib=$1 src=$2
  shift 2
  local log=$work/$lib.build.log
  say "building $lib ${srcver[$lib]}"
  {
    cmake -S "$src" -B "$work/build-$lib" -G Ninja "${cmake_args[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
      cmake --build "$work/build-$lib" -j "$jobs" &&
      cmake --install "$work/build-$lib"
  } >"$log" 2>&1 || die "$lib failed, see $log"
}

# libzip with deflate through zlib only, as xlsx needs: no bzip2/lzma/zstd,
# no encryption backends, no tools. The rest are the caller's cache settings.
build_libzip() {
  local src
  src=$(fetch libzip)
  cmake_build libzip "$src" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF "$@"
}

# ISA-L: Debian builds it with autotools and --disable-static; its plain
# Makefile.unx makes the one static library, here with only the inflate and
# deflate unit (crc comes along) that celdo calls. The arguments are the
# caller's make settings (compiler, processor).
build_isal() {
  local src
  src=$(fetch isal)
  say "building isal ${srcver[isal]}"
  make -C "$src" -f Makefile.unx -j "$jobs" "$@" units=igzip lib >"$work/isal.build.log" 2>&1 ||
    die "isal failed, see $work/isal.build.log"
  install -D -m644 "$src/bin/isa-l.a" "$prefix/lib/libisal.a"
  install -D -m644 -t "$prefix/include/isa-l" "$src"/include/{igzip_lib,crc,crc64,types}.h
  cat >"$prefix/lib/pkgconfig/libisal.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libisal
Description: Library for storage systems
Version: ${srcver[isal]%%-*}
Libs: -L\${libdir} -lisal
Cflags: -I\${includedir}
EOF
}

# Marks the prefix complete, points $root/current at it and prints it.
finish_prefix() {
  printf '%s' "$manifest" >"$prefix/versions.txt"
  printf '%s' "$manifest" >"$stamp"
  ln -sfn "$key" "$root/current"
  rm -rf "$work"
  trap - ERR
  say "done in $((SECONDS - start)) s"
  echo "$prefix_var=$prefix"
}
