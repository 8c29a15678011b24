#!/usr/bin/env bash
# Generates the benchmark workbooks into bench/data/ (git-ignored) and builds
# the inflate_scan reading floor there.
#
#   bench/make_data.sh [--force] [NAME ...]
#
# NAMEs: big wide many diff features diff100k tall tallpair bigflush tallflush
# manypair unrelated inflate_scan (default: all; manypair, many/ twice for a
# folder diff, 20 workbooks changed and 5 in the old folder only; unrelated,
# 10,000 against 100,000 rows that share nothing; tall, 1,000,000 rows x 30
# columns, takes a minute or two and 240 MB; tallpair, its edited copy tall_edited.xlsx for
# diff, as long again; bigflush and tallflush, big.xlsx and tall.xlsx with
# every entry deflated again with a sync flush every 1 MB of text, as Excel
# writes, by tests/e2e/recompress.py).
# Existing outputs are kept unless --force is given. The generator and the
# floor program come from $CELDO_BENCH_SRC (default /work/shared/bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=${CELDO_BENCH_SRC:-/work/shared/bench}
out=$here/data
python=/usr/bin/python3
force=0
names=()
for arg in "$@"; do
  case $arg in
    --force) force=1 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    big | wide | many | diff | features | diff100k | tall | tallpair | bigflush | tallflush | manypair | unrelated | inflate_scan) names+=("$arg") ;;
    *) echo "make_data: unknown name '$arg'" >&2; exit 2 ;;
  esac
done
((${#names[@]})) || names=(big wide many diff features diff100k tall tallpair bigflush tallflush manypair unrelated inflate_scan)

for f in gen_workbooks.py inflate_scan.c; do
  [[ -f $src/$f ]] || { echo "make_data: $src/$f not found (set CELDO_BENCH_SRC)" >&2; exit 1; }
done
mkdir -p "$out"

# The first file each name writes; present means already generated.
marker() {
  case $1 in
    big) echo big.xlsx ;;
    wide) echo wide.xlsx ;;
    many) echo many/book000.xlsx ;;
    diff) echo diff10k_new.xlsx ;;
    features) echo features.xlsx ;;
    diff100k) echo diff100k_new.xlsx ;;
    tall) echo tall.xlsx ;;
    tallpair) echo tall_edited.xlsx ;;
    bigflush) echo big-flush.xlsx ;;
    tallflush) echo tall-flush.xlsx ;;
    manypair) echo many_pair/new ;;
    unrelated) echo unrelated_new.xlsx ;;
    inflate_scan) echo inflate_scan ;;
  esac
}

# libdeflate's header comes with libdeflate-dev; without it, use the package
# apt has already downloaded, unpacked privately under bench/data/.deps.
build_inflate_scan() {
  local flags=(-ldeflate)
  if [[ ! -f /usr/include/libdeflate.h ]]; then
    local deb
    deb=$(ls /var/cache/apt/archives/libdeflate-dev_*.deb 2>/dev/null | head -n1 || true)
    if [[ -z $deb ]]; then
      echo "make_data: libdeflate.h missing; install it: apt-get install libdeflate-dev" >&2
      return 1
    fi
    rm -rf "$out/.deps" && mkdir -p "$out/.deps"
    dpkg-deb -x "$deb" "$out/.deps"
    local lib
    lib=$(find "$out/.deps" -name libdeflate.a | head -n1)
    flags=(-I"$out/.deps/usr/include" "$lib")
  fi
  gcc -O2 -o "$out/inflate_scan" "$src/inflate_scan.c" "${flags[@]}"
}

for name in "${names[@]}"; do
  if ((!force)) && [[ -e $out/$(marker "$name") ]]; then
    echo "make_data: $name present, skipped (--force to redo)" >&2
    continue
  fi
  echo "make_data: $name" >&2
  case $name in
    inflate_scan) build_inflate_scan ;;
    diff100k) "$python" "$here/gen_diff_pair.py" --src "$src" --out "$out" --rows 100000 ;;
    tall) nice "$python" "$here/gen_tall.py" --out "$out/tall.xlsx" ;;
    tallpair)
      [[ -f $out/tall.xlsx ]] || nice "$python" "$here/gen_tall.py" --out "$out/tall.xlsx"
      nice "$python" "$here/gen_tall_pair.py" --old "$out/tall.xlsx" --out "$out/tall_edited.xlsx"
      ;;
    bigflush | tallflush)
      base=${name%flush}
      [[ -f $out/$base.xlsx ]] || "$0" "$base"
      nice "$python" "$here/../tests/e2e/recompress.py" "$out/$base.xlsx" "$out/$base-flush.xlsx" --every 1M
      ;;
    manypair)
      [[ -f $out/many/book000.xlsx ]] || "$0" many
      "$python" "$here/diff/make_folder_pair.py" "$out/many" "$out/many_pair"
      ;;
    unrelated) "$python" "$here/diff/gen_unrelated_pair.py" --src "$src" --out "$out" --name unrelated ;;
    *) "$python" "$src/gen_workbooks.py" --out "$out" --only "$name" ;;
  esac
done
